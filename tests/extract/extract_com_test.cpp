// extract_com over the scripted backend: the walks, their guards, retries,
// timers, temporary folders and the Access process's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// One extraction on a scripted database with a fake clock: scripted delays
// and retry pauses advance it, nothing really waits.
struct ScriptRun {
  explicit ScriptRun(const std::string& script) : backend(parse_json(script)) {
    temp = fs::path(::testing::TempDir()) / ("extract_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    fs::create_directories(temp);
    backend.set_delay([this](double s) { now += s; });
  }
  ~ScriptRun() { fs::remove_all(temp); }

  ComExtractResult go(double timeout = 30.0) {
    ExtractOptions o;
    o.pause = [this](double s) {
      pauses.push_back(s);
      now += s;
    };
    o.clock = [this] { return now; };
    o.backend = &backend;
    o.temp_root = temp.string();
    return extract_com("/data/Base.accdb", timeout, console, o);
  }

  bool called(const std::string& call) const {
    const auto c = backend.calls();
    return std::find(c.begin(), c.end(), call) != c.end();
  }
  bool temp_is_empty() const { return fs::is_empty(temp); }

  static int& counter() {
    static int n = 0;
    return n;
  }

  access::ScriptedBackend backend;
  CaptureConsole console;
  double now = 1000.0;
  std::vector<double> pauses;
  fs::path temp;
};

std::vector<std::string> kinds(const ComExtractResult& r) {
  std::vector<std::string> k;
  for (const auto& e : r.errors) k.push_back(e.kind);
  return k;
}

const char* const FULL_DB = R"({
  "tables": [
    {"name": "MSysObjects", "fields": [{"name": "Id", "type": 4}]},
    {"name": "Clients", "fields": [
      {"name": "Id", "type": 4, "size": 4, "required": true},
      {"name": "Casse", "type": 10},
      {"name": "Nom", "type": 10, "size": 50},
      {"name": "Photo", "type": 13}]},
    {"name": "~TMPCLP1", "fields": []},
    {"name": "f_Test", "fields": []},
    {"name": "Stock", "connect": "ODBC;DSN=Ventes;DATABASE=ERP;", "source_table": "dbo.Stock", "fields": []}
  ],
  "queries": [
    {"name": "qClients", "sql": "SELECT * FROM Clients;"},
    {"name": "~sq_fClients", "sql": "SELECT Nom FROM Clients;"},
    {"name": "qStock", "sql": "SELECT * FROM Stock;"}
  ],
  "relations": [
    {"name": "ClientsCommandes", "table": "Clients", "foreign_table": "Commandes",
     "fields": [{"name": "Id", "foreign_name": "ClientId"}, {"name": "Site", "foreign_name": "SiteId"}]}
  ],
  "modules": [
    {"name": "Module1", "type": 1, "code": "Option Explicit\nSub A()\nEnd Sub"},
    {"name": "Vide", "type": 2, "code": ""}
  ],
  "forms": [
    {"name": "fClients", "record_source": "Clients", "controls": [
      {"name": "txtNom", "type": 109, "source": "Nom"},
      {"name": "lblNom", "type": 100},
      {"name": "Casse", "type": 109, "source": "X"},
      {"name": "btnOk", "type": 104}]}
  ],
  "reports": [{"name": "rClients"}],
  "macros": [{"name": "Export/2023", "text": "Version =196611\r\nAction =\"Exporter\" é"}],
  "faults": [
    {"member": "Field.Type", "object": "Clients.Casse", "error": "automation"},
    {"member": "Field.Size", "object": "Clients.Nom", "error": "automation"},
    {"member": "Field.Required", "object": "Clients.Nom", "error": "automation"},
    {"member": "Control.ControlType", "object": "fClients.Casse", "error": "automation"}
  ]
})";

TEST(ExtractCom, ReadsEveryCollectionInOrder) {
  ScriptRun run(FULL_DB);
  const ComExtractResult r = run.go();
  EXPECT_TRUE(r.errors.empty()) << kinds(r).size();
  ASSERT_TRUE(r.com_time_s.has_value());
  EXPECT_EQ(*r.com_time_s, 0.0);

  // System and temporary tables left out, f_ kept; link classification.
  ASSERT_EQ(r.tabledefs.size(), 3u);
  EXPECT_EQ(r.tabledefs[0].name, "Clients");
  EXPECT_EQ(r.tabledefs[0].link_type, "local");
  EXPECT_EQ(r.tabledefs[0].source_kind, "");
  EXPECT_EQ(r.tabledefs[1].name, "f_Test");
  const TableDefEntry& stock = r.tabledefs[2];
  EXPECT_EQ(stock.link_type, "linked_odbc");
  EXPECT_EQ(stock.source_kind, "ODBC");
  EXPECT_EQ(stock.source_db, "DSN=Ventes/DATABASE=ERP");
  EXPECT_EQ(stock.connect, "ODBC;DSN=Ventes;DATABASE=ERP;");
  EXPECT_EQ(stock.source_table, "dbo.Stock");

  // Columns: the field whose Type fails is skipped but keeps its ordinal;
  // Size and Required failures fall back to 0 and nullable.
  const auto& cols = r.tabledefs[0].columns;
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "Id");
  EXPECT_EQ(cols[0].type, "LONG");
  EXPECT_EQ(cols[0].size, 4);
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_EQ(cols[0].ordinal, 1);
  EXPECT_EQ(cols[1].name, "Nom");
  EXPECT_EQ(cols[1].type, "TEXT");
  EXPECT_EQ(cols[1].size, 0);
  EXPECT_TRUE(cols[1].nullable);
  EXPECT_EQ(cols[1].ordinal, 3);
  EXPECT_EQ(cols[2].type, "DAO_13");
  EXPECT_EQ(cols[2].ordinal, 4);
  EXPECT_EQ(cols[2].source, "dao");

  // The hidden query behind a form is skipped without an error.
  ASSERT_EQ(r.queries.size(), 2u);
  EXPECT_EQ(r.queries[0].name, "qClients");
  EXPECT_EQ(r.queries[0].sql, "SELECT * FROM Clients;");
  EXPECT_EQ(r.queries[1].name, "qStock");

  // Relation fields: foreign = Name, primary = ForeignName.
  ASSERT_EQ(r.relations.size(), 1u);
  EXPECT_EQ(r.relations[0].table, "Clients");
  EXPECT_EQ(r.relations[0].foreign_table, "Commandes");
  ASSERT_EQ(r.relations[0].fields.size(), 2u);
  EXPECT_EQ(r.relations[0].fields[1].foreign, "Site");
  EXPECT_EQ(r.relations[0].fields[1].primary, "SiteId");

  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].lines, 3);
  EXPECT_EQ(r.modules[0].code, "Option Explicit\nSub A()\nEnd Sub");
  EXPECT_EQ(r.modules[1].type, 2);
  EXPECT_EQ(r.modules[1].lines, 0);
  EXPECT_EQ(r.modules[1].code, "");

  // Labels and buttons get an empty source; a failing control is left out.
  ASSERT_EQ(r.forms.size(), 1u);
  EXPECT_EQ(r.forms[0].record_source, "Clients");
  EXPECT_FALSE(r.forms[0].error.has_value());
  const auto& ctl = r.forms[0].controls;
  ASSERT_EQ(ctl.size(), 3u);
  EXPECT_EQ(ctl[0].name, "txtNom");
  EXPECT_EQ(ctl[0].source, "Nom");
  EXPECT_EQ(ctl[1].name, "lblNom");
  EXPECT_EQ(ctl[1].type, 100);
  EXPECT_EQ(ctl[1].source, "");
  EXPECT_EQ(ctl[2].name, "btnOk");
  EXPECT_TRUE(run.backend.open_forms().empty());

  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].name, "rClients");

  // A macro named with a slash is saved under an underscore name and read back.
  ASSERT_EQ(r.macros.size(), 1u);
  EXPECT_EQ(r.macros[0].name, "Export/2023");
  EXPECT_EQ(r.macros[0].content, "Version =196611\r\nAction =\"Exporter\" é");
  const auto calls = run.backend.calls();
  const auto save = std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& c) { return c.rfind("Application.SaveAsText(4, ", 0) == 0; });
  ASSERT_NE(save, calls.end());
  EXPECT_NE(save->find("/twproj_macro_"), std::string::npos) << *save;
  EXPECT_NE(save->find("/Export_2023.mac.txt)"), std::string::npos) << *save;
  EXPECT_TRUE(run.temp_is_empty());

  // Access launched invisible with code disabled, opened with the absolute
  // path, and closed then quit at the end.
  EXPECT_EQ(calls[0], "Application.launch");
  EXPECT_EQ(calls[1], "Application.Visible");
  EXPECT_EQ(calls[2], "Application.AutomationSecurity");
  EXPECT_EQ(calls[3], "Application.OpenCurrentDatabase(Base.accdb)");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Application.CloseCurrentDatabase");
  EXPECT_EQ(calls.back(), "Application.Quit");

  EXPECT_EQ(run.console.out_text(),
            "    > queries: 0/3\n"
            "    > queries: 3/3  (100%)\n"
            "    > modules VBA: 0/2\n"
            "    > modules VBA: 2/2  (100%)\n"
            "    > forms: 0/1\n"
            "    > forms: 1/1  (100%)\n"
            "    > reports: 0/1\n"
            "    > reports: 1/1  (100%)\n"
            "    > macros: 0/1\n"
            "    > macros: 1/1  (100%)\n");
  EXPECT_EQ(run.console.err_text(), "");
}

TEST(ExtractCom, QueryRescuedBySaveAsTextLeavesNoTemporaryFile) {
  ScriptRun run(R"({
    "queries": [
      {"name": "qCassee", "sql": "", "savetext": "dbMemo \"SQL\" =\"SELECT * FROM A LEFT JOIN B ON A.x = B.x\"\r\n"},
      {"name": "q/Perdue", "sql": ""},
      {"name": "qSansNom", "sql": "SELECT 1"},
      {"name": "qOk", "sql": "SELECT 2"}
    ],
    "faults": [
      {"member": "QueryDef.SQL", "object": "qCassee", "error": "automation", "message": "Ambiguous outer joins."},
      {"member": "QueryDef.SQL", "object": "q/Perdue", "error": "automation"},
      {"member": "Application.SaveAsText", "object": "q/Perdue", "error": "os", "message": "Disque plein"},
      {"member": "QueryDef.Name", "object": "qSansNom", "error": "other", "message": "Nom illisible"}
    ]
  })");
  const ComExtractResult r = run.go();

  ASSERT_EQ(r.queries.size(), 2u);
  EXPECT_EQ(r.queries[0].name, "qCassee");
  EXPECT_EQ(r.queries[0].sql, "dbMemo \"SQL\" =\"SELECT * FROM A LEFT JOIN B ON A.x = B.x\"\r\n");
  EXPECT_EQ(r.queries[1].name, "qOk");

  // The query that neither SQL nor SaveAsText can give fails after the
  // retries, with the last error's text; a query without a name is "?".
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].kind, "query_failed");
  EXPECT_EQ(r.errors[0].name, "q/Perdue");
  EXPECT_EQ(r.errors[0].message, "Disque plein");
  EXPECT_EQ(r.errors[1].kind, "query_failed");
  EXPECT_EQ(r.errors[1].name, "?");
  EXPECT_EQ(r.errors[1].message, "Nom illisible");
  EXPECT_EQ(run.pauses, (std::vector<double>{2.0, 2.0}));

  // The rescue went through a file in a private folder; both are gone.
  const auto calls = run.backend.calls();
  const auto save = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("Application.SaveAsText(1, qCassee, ", 0) == 0;
  });
  ASSERT_NE(save, calls.end());
  const std::string path = save->substr(std::string("Application.SaveAsText(1, qCassee, ").size());
  EXPECT_NE(path.find("/twproj_query_"), std::string::npos) << path;
  EXPECT_FALSE(fs::exists(fs::path(path.substr(0, path.size() - 1)).parent_path()));
  EXPECT_TRUE(run.temp_is_empty());
  EXPECT_TRUE(run.called("Application.SaveAsText(1, q/Perdue, " +
                         fs::path(path).parent_path().string() + "/q_Perdue.qry.txt)"));

  // Progress counts skipped and failed items but prints only after stored
  // ones and unnamed ones.
  EXPECT_EQ(run.console.out_text(),
            "    > queries: 0/4\n"
            "    > queries: 4/4  (100%)\n");
}

const char* const ONE_OF_EACH = R"({
  "tables": [{"name": "T", "fields": [{"name": "Id", "type": 4}]}, {"name": "U", "fields": []}],
  "queries": [{"name": "q", "sql": "SELECT 1"}],
  "relations": [{"name": "r1", "table": "T", "foreign_table": "U", "fields": []},
                {"name": "r2", "table": "T", "foreign_table": "U", "fields": []}],
  "modules": [{"name": "M", "code": "Sub A()\nEnd Sub"}, {"name": "N", "code": "'x"}],
  "forms": [{"name": "F", "record_source": "T", "controls": []}, {"name": "G", "record_source": "U"}],
  "reports": [{"name": "R"}, {"name": "S"}],
  "macros": [{"name": "Mac", "text": "x"}, {"name": "Mad", "text": "y"}],
  "faults": [%FAULT%]
})";

std::string with_fault(const std::string& fault) {
  std::string s = ONE_OF_EACH;
  s.replace(s.find("%FAULT%"), 7, fault);
  return s;
}

struct Sizes {
  size_t tabledefs, queries, relations, modules, forms, reports, macros;
  bool operator==(const Sizes&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Sizes& s) {
  return o << s.tabledefs << "/" << s.queries << "/" << s.relations << "/" << s.modules << "/" << s.forms << "/"
           << s.reports << "/" << s.macros;
}
Sizes sizes(const ComExtractResult& r) {
  return {r.tabledefs.size(), r.queries.size(), r.relations.size(), r.modules.size(),
          r.forms.size(),     r.reports.size(), r.macros.size()};
}

TEST(ExtractCom, FailingItemsAndCollectionsAreRecordedAndTheWalkGoesOn) {
  struct Case {
    std::string fault;
    std::string kind;
    std::optional<std::string> name;
    Sizes want;
    size_t pauses;
  };
  const std::vector<Case> cases = {
      // whole collections
      {R"({"member": "Database.QueryDefs", "error": "automation", "message": "boom"})", "queries_collection_failed",
       std::nullopt, {2, 0, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "Relations.Count", "error": "other", "message": "boom"})", "relations_collection_failed",
       std::nullopt, {2, 1, 0, 2, 2, 2, 2}, 0},
      {R"({"member": "Database.TableDefs", "error": "automation", "message": "boom"})", "tabledefs_collection_failed",
       std::nullopt, {0, 1, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "VBE.ActiveVBProject", "error": "automation", "message": "boom"})", "vbproject_failed",
       std::nullopt, {2, 1, 2, 0, 2, 2, 2}, 0},
      {R"({"member": "AllForms.Count", "error": "automation", "message": "boom"})", "forms_collection_failed",
       std::nullopt, {2, 1, 2, 2, 0, 2, 2}, 0},
      // a form name that cannot be read ends the forms walk
      {R"({"member": "AllForms.Name", "object": "G", "error": "automation", "message": "boom"})",
       "forms_collection_failed", std::nullopt, {2, 1, 2, 2, 1, 2, 2}, 0},
      {R"({"member": "CurrentProject.AllReports", "error": "os", "message": "boom"})", "reports_failed",
       std::nullopt, {2, 1, 2, 2, 2, 0, 2}, 0},
      {R"({"member": "AllMacros.Count", "error": "os", "message": "boom"})", "macros_collection_failed",
       std::nullopt, {2, 1, 2, 2, 2, 2, 0}, 0},
      // Item() failing fails the whole collection, in every walk; what was read before stays
      {R"({"member": "QueryDefs.Item", "error": "automation", "message": "boom"})", "queries_collection_failed",
       std::nullopt, {2, 0, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "Relations.Item", "calls": [2], "error": "automation", "message": "boom"})",
       "relations_collection_failed", std::nullopt, {2, 1, 1, 2, 2, 2, 2}, 0},
      {R"({"member": "TableDefs.Item", "calls": [2], "error": "other", "message": "boom"})",
       "tabledefs_collection_failed", std::nullopt, {1, 1, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "VBComponents.Item", "calls": [2], "error": "automation", "message": "boom"})",
       "vbproject_failed", std::nullopt, {2, 1, 2, 1, 2, 2, 2}, 0},
      {R"({"member": "AllForms.Item", "calls": [2], "error": "automation", "message": "boom"})",
       "forms_collection_failed", std::nullopt, {2, 1, 2, 2, 1, 2, 2}, 0},
      {R"({"member": "AllReports.Item", "error": "os", "message": "boom"})", "reports_failed", std::nullopt,
       {2, 1, 2, 2, 2, 0, 2}, 0},
      {R"({"member": "AllMacros.Item", "calls": [2], "error": "other", "message": "boom"})",
       "macros_collection_failed", std::nullopt, {2, 1, 2, 2, 2, 2, 1}, 0},
      // single items
      {R"({"member": "QueryDef.Name", "error": "automation", "message": "boom"})", "query_failed", "?",
       {2, 0, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "Relation.Table", "object": "r1", "error": "automation", "message": "boom"})", "relation_failed",
       std::nullopt, {2, 1, 1, 2, 2, 2, 2}, 0},
      {R"({"member": "TableDef.Connect", "object": "T", "error": "automation", "message": "boom"})",
       "tabledef_failed", std::nullopt, {1, 1, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "CodeModule.Lines", "object": "M", "error": "automation", "message": "boom"})", "module_failed",
       "M", {2, 1, 2, 1, 2, 2, 2}, 2},
      {R"({"member": "VBComponent.CodeModule", "object": "N", "error": "other", "message": "boom"})",
       "module_failed", "N", {2, 1, 2, 1, 2, 2, 2}, 0},
      // a failed form and a failed macro keep an entry with their error
      {R"({"member": "Form.RecordSource", "object": "F", "error": "automation", "message": "boom"})", "form_failed",
       "F", {2, 1, 2, 2, 2, 2, 2}, 2},
      {R"({"member": "DoCmd.OpenForm", "object": "G", "error": "other", "message": "boom"})", "form_failed", "G",
       {2, 1, 2, 2, 2, 2, 2}, 0},
      {R"({"member": "AllReports.Name", "object": "S", "calls": [2], "error": "other", "message": "boom"})",
       "report_failed", "S", {2, 1, 2, 2, 2, 1, 2}, 0},
      {R"({"member": "Application.SaveAsText", "object": "Mac", "error": "os", "message": "boom"})", "macro_failed",
       "Mac", {2, 1, 2, 2, 2, 2, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ScriptRun run(with_fault(c.fault));
    const ComExtractResult r = run.go();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].kind, c.kind);
    EXPECT_EQ(r.errors[0].message, "boom");
    EXPECT_EQ(r.errors[0].name, c.name);
    EXPECT_FALSE(r.errors[0].table.has_value());
    EXPECT_EQ(sizes(r), c.want);
    EXPECT_EQ(run.pauses.size(), c.pauses);
    EXPECT_TRUE(r.com_time_s.has_value());
    EXPECT_EQ(run.backend.calls().back(), "Application.Quit");
    EXPECT_TRUE(run.temp_is_empty());
    for (const auto& f : r.forms)
      if (c.kind == "form_failed" && f.name == *c.name) {
        EXPECT_EQ(f.error, "boom");
        EXPECT_TRUE(f.controls.empty());
      }
    for (const auto& m : r.macros)
      if (c.kind == "macro_failed" && m.name == *c.name) {
        EXPECT_EQ(m.error, "boom");
        EXPECT_EQ(m.content, "");
      }
  }
}

TEST(ExtractCom, RetriedItemSucceedsAfterTwoPauses) {
  ScriptRun run(with_fault(
      R"({"member": "CodeModule.CountOfLines", "object": "M", "calls": [1, 2], "error": "automation"})"));
  const ComExtractResult r = run.go();
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].code, "Sub A()\nEnd Sub");
  EXPECT_EQ(run.pauses, (std::vector<double>{2.0, 2.0}));
  // The slow-object timer covers every attempt: 4 s of pauses > 3 s.
  ScriptRun slow(with_fault(
      R"({"member": "CodeModule.CountOfLines", "object": "M", "calls": [1, 2], "error": "automation"})"));
  slow.go(3.0);
  EXPECT_EQ(slow.console.err_text(), "Slow extraction (4.0s > 3.0s) of module 'M'\n");
}

TEST(ExtractCom, SlowObjectsWarnOnTheErrorStream) {
  ScriptRun run(with_fault(R"({"member": "Form.RecordSource", "object": "G", "delay": 45},
                        {"member": "AllMacros.Name", "object": "Mad", "delay": 12.5},
                        {"member": "QueryDef.SQL", "delay": 30})"));
  const ComExtractResult r = run.go();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.forms.size(), 2u);
  // The macro's name is read outside the timer: not slow. A query of exactly
  // the threshold is not slow either.
  EXPECT_EQ(run.console.err_text(), "Slow extraction (45.0s > 30.0s) of form 'G'\n");
  EXPECT_EQ(*r.com_time_s, 87.5);
}

TEST(ExtractCom, SixtyFormsPrintTheirProgress) {
  Json script = Json::object();
  script["forms"] = Json::array();
  for (int i = 1; i <= 60; ++i) script["forms"].push_back({{"name", "f" + std::to_string(i)}});
  ScriptRun run(json_text(script));
  const ComExtractResult r = run.go();
  EXPECT_EQ(r.forms.size(), 60u);
  EXPECT_EQ(run.console.out_text(),
            "    > forms: 0/60\n"
            "    > forms: 25/60  (42%)\n"
            "    > forms: 50/60  (83%)\n"
            "    > forms: 60/60  (100%)\n");
}

TEST(ExtractCom, LaunchAndOpenFailures) {
  struct Case {
    std::string fault;
    std::string kind;
    bool has_time;
    bool opened;
    bool quit;
  };
  const std::vector<Case> cases = {
      {R"({"member": "Application.launch", "error": "other", "message": "Access absent"})", "access_launch_failed",
       true, false, false},
      {R"({"member": "Application.AutomationSecurity", "error": "automation", "message": "refus"})",
       "access_launch_failed", true, false, true},
      {R"({"member": "Application.OpenCurrentDatabase", "error": "automation", "message": "Not a valid PASSWORD."})",
       "password_protected", false, true, true},
      {R"({"member": "Application.OpenCurrentDatabase", "error": "automation", "message": "Mot de passe non valide."})",
       "password_protected", false, true, true},
      {R"({"member": "Application.OpenCurrentDatabase", "error": "os", "message": "File is locked"})", "open_failed",
       false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ScriptRun run(with_fault(c.fault));
    const ComExtractResult r = run.go();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].kind, c.kind);
    EXPECT_EQ(r.com_time_s.has_value(), c.has_time);
    EXPECT_EQ(sizes(r), (Sizes{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run.called("Application.OpenCurrentDatabase(Base.accdb)"), c.opened);
    EXPECT_EQ(run.called("Application.Quit"), c.quit);
    EXPECT_FALSE(run.called("Application.CurrentDb"));
    EXPECT_EQ(run.console.out_text(), "");
  }
  ScriptRun run(with_fault(R"({"member": "Application.OpenCurrentDatabase", "error": "automation", "message": "x"})"));
  run.go();
  const auto calls = run.backend.calls();
  EXPECT_EQ(calls[calls.size() - 2], "Application.CloseCurrentDatabase");
}

// The database password the user gave reaches Access when it opens the
// database, and only then; a database opened without it stays a protected one.
TEST(ExtractCom, DatabasePasswordFromTheSetting) {
  const char* script = R"({"password": "Sésame", "tables": [{"name": "Coffre", "fields": []}]})";
  struct Case {
    const char* password;  // nullptr: none given
    const char* kind;      // "" when it opened
  };
  for (const Case& c : {Case{nullptr, "password_protected"}, Case{"sesame", "password_protected"}, Case{"Sésame", ""}}) {
    if (c.password)
      setenv("TARNWICK_ACCESS_PASSWORD", c.password, 1);
    else
      unsetenv("TARNWICK_ACCESS_PASSWORD");
    ScriptRun run(script);
    const ComExtractResult r = run.go();
    unsetenv("TARNWICK_ACCESS_PASSWORD");
    EXPECT_EQ(r.errors.empty() ? std::string() : r.errors[0].kind, c.kind) << (c.password ? c.password : "-");
    EXPECT_EQ(r.tabledefs.size(), std::string(c.kind).empty() ? 1u : 0u);
    for (const auto& call : run.backend.calls()) EXPECT_EQ(call.find("ésame"), std::string::npos) << call;
  }
}

TEST(ExtractCom, DatabaseObjectFailureReachesTheCallerAfterClosing) {
  ScriptRun run(with_fault(R"({"member": "Application.CurrentDb", "error": "automation", "message": "Pas de DAO"})"));
  EXPECT_THROW(run.go(), access::AutomationError);
  EXPECT_EQ(run.backend.calls().back(), "Application.Quit");
  EXPECT_TRUE(run.called("Application.CloseCurrentDatabase"));
}

// ---- backend selection and scripts in a folder ----

class BackendSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TARNWICK_ACCESS_BACKEND");
    if (old) saved_ = old;
    dir_ = fs::path(::testing::TempDir()) / ("scripts_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TARNWICK_ACCESS_BACKEND", saved_->c_str(), 1);
    else
      ::unsetenv("TARNWICK_ACCESS_BACKEND");
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  ComExtractResult extract(const std::string& db) {
    ExtractOptions o;
    o.pause = [](double) {};
    o.temp_root = (dir_ / "tmp").string();
    NullConsole console;
    return extract_com(db, 30.0, console, o);
  }
  std::optional<std::string> saved_;
  fs::path dir_;
};

TEST_F(BackendSetting, UnavailableBackendsGiveALaunchFailure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com", "n'est disponible que sous Windows"},
      {"nimporte", "Backend d'automatisation Access inconnu : 'nimporte'"},
      {"scripted:", "le dossier des scripts manque"},
  };
  for (const auto& [setting, text] : cases) {
    ::setenv("TARNWICK_ACCESS_BACKEND", setting.c_str(), 1);
    const ComExtractResult r = extract("/data/Base.accdb");
    ASSERT_EQ(r.errors.size(), 1u) << setting;
    EXPECT_EQ(r.errors[0].kind, "access_launch_failed");
    EXPECT_NE(r.errors[0].message.find(text), std::string::npos) << r.errors[0].message;
    EXPECT_TRUE(r.com_time_s.has_value());
  }
}

TEST_F(BackendSetting, ScriptedFolderMapsEachDatabaseToItsScript) {
  write("Ventes.accdb.json", R"({
    "queries": [{"name": "q", "sql": "SELECT 1"}],
    "schema": {
      "tables": ["Clients", "Vide"],
      "columns": {"Clients": [{"name": "Id", "type": "INTEGER", "size": 10, "nullable": false, "ordinal": 1},
                              {"name": "Nom", "type": "VARCHAR", "size": null}]},
      "indexes": {"Clients": [{"name": "PrimaryKey", "column": "Id", "unique": true}]},
      "row_counts": {"Clients": 12, "Vide": null},
      "errors": [{"kind": "columns_failed", "message": "x", "table": "Vide"}],
      "schema_time_s": 0.25
    }
  })");
  write("Casse.mdb.json", "{ pas du json");
  ::setenv("TARNWICK_ACCESS_BACKEND", ("scripted:" + dir_.string()).c_str(), 1);

  const ComExtractResult r = extract("/ailleurs/Ventes.accdb");
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.queries.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));

  const auto missing = extract("/ailleurs/Ventes.mdb");  // no script: cannot be opened
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].kind, "open_failed");
  const auto invalid = extract("/ailleurs/Casse.mdb");
  ASSERT_EQ(invalid.errors.size(), 1u);
  EXPECT_EQ(invalid.errors[0].kind, "access_launch_failed");

  const auto schema = access::scripted_schema_result("/ailleurs/Ventes.accdb");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->tables, (std::vector<std::string>{"Clients", "Vide"}));
  ASSERT_EQ(schema->columns.at("Clients").size(), 2u);
  EXPECT_EQ(schema->columns.at("Clients")[0].size, 10);
  EXPECT_EQ(schema->columns.at("Clients")[0].nullable, false);
  EXPECT_FALSE(schema->columns.at("Clients")[1].size.has_value());
  EXPECT_FALSE(schema->columns.at("Clients")[1].nullable.has_value());
  EXPECT_EQ(schema->columns.at("Clients")[1].ordinal, 2);
  EXPECT_TRUE(schema->columns.at("Vide").empty());
  EXPECT_EQ(schema->indexes.at("Clients")[0].name, "PrimaryKey");
  EXPECT_TRUE(schema->indexes.at("Vide").empty());
  EXPECT_EQ(schema->row_counts.at("Clients"), 12);
  EXPECT_FALSE(schema->row_counts.at("Vide").has_value());
  ASSERT_EQ(schema->errors.size(), 1u);
  EXPECT_EQ(schema->errors[0].table, "Vide");
  EXPECT_EQ(schema->schema_time_s, 0.25);

  const auto none = access::scripted_schema_result("/ailleurs/Autre.accdb");
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->errors.size(), 1u);
  EXPECT_EQ(none->errors[0].kind, "open_failed_all_encodings");

  ::setenv("TARNWICK_ACCESS_BACKEND", "file", 1);
  EXPECT_FALSE(access::scripted_schema_result("/ailleurs/Ventes.accdb").has_value());
}

}  // namespace
