// Extractions in a child process of the built program: results come back
// whole, a crashing, hanging or garbled child becomes one recorded error,
// and damaged databases never take the caller down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tarnwick/parsing/catalog_check.hpp"
#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/isolated_extractor.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/schema.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& rel) { return std::string(TARNWICK_FIXTURES) + "/" + rel; }

// The two programs that serve as the extraction child: the program's own
// hidden word and the lean extraction program shipped beside it.
const char* const CHILD_PROGRAMS[] = {TARNWICK_BINARY, TARNWICK_EXTRACT_BINARY};

IsolatedExtractor extractor(std::vector<std::pair<std::string, std::string>> env = {}, double timeout = 120.0,
                            const char* program = TARNWICK_BINARY) {
  IsolatedExtractorOptions o;
  o.executable = program;
  o.timeout_seconds = timeout;
  o.env = std::move(env);
  o.env.emplace_back("TARNWICK_ACCESS_BACKEND", "file");
  return IsolatedExtractor(o);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-odbc-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(IsolatedExtractor, ChildResultsEqualTheInProcessOnes) {
  for (const char* program : CHILD_PROGRAMS) {
    SCOPED_TRACE(program);
    const std::string db = fixture("format/indexTestV2007.accdb");
    CaptureConsole console;
    auto ex = extractor({}, 120.0, program);
    SchemaExtractResult child = ex.extract_schema(db, console);
    SchemaExtractResult local = extract_schema(db);
    child.schema_time_s = local.schema_time_s = 0.0;
    EXPECT_EQ(to_json(child), to_json(local));
    EXPECT_THAT(child.tables, ::testing::ElementsAre("Table1", "Table2", "Table3"));

    const ComExtractResult com = ex.extract_com(fixture("format/queryTestV2003.mdb"), 30.0, console);
    EXPECT_TRUE(com.com_time_s.has_value());
    EXPECT_FALSE(com.queries.empty());
    // What the libraries print on their own streams is not shown.
    EXPECT_EQ(console.err_text().find("mdb_"), std::string::npos);
  }
}

TEST(IsolatedExtractor, CrashHangGarbageAndMemoryCeilingBecomeOneErrorOfTheirPhase) {
  struct Case {
    const char* fault;
    const char* expected_text;
    double timeout = 1.0;
  };
  const Case cases[] = {
      {"crash", "SIGSEGV"},
      {"hang", "delai de 1 s depasse"},
      {"garbage", "illisible"},
      {"memory", "plafond memoire de 300 Mo atteint", 60.0},
  };
  const std::string db = fixture("format/testV2003.mdb");
  for (const char* program : CHILD_PROGRAMS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program);
      CaptureConsole console;
      auto ex = extractor({{EXTRACT_FAULT_ENV, c.fault}, {"TARNWICK_EXTRACT_MEMORY_MB", "300"}}, c.timeout, program);
      const SchemaExtractResult s = ex.extract_schema(db, console);
      ASSERT_EQ(s.errors.size(), 1u) << c.fault;
      EXPECT_EQ(s.errors[0].kind, "open_failed_all_encodings");
      EXPECT_THAT(s.errors[0].message, ::testing::HasSubstr(c.expected_text));
      EXPECT_TRUE(s.tables.empty());
      // No result: no time spent in a schema extraction, however long the child ran.
      EXPECT_EQ(s.schema_time_s, 0.0) << c.fault;

      const ComExtractResult o = ex.extract_com(db, 30.0, console);
      ASSERT_EQ(o.errors.size(), 1u) << c.fault;
      EXPECT_EQ(o.errors[0].kind, "open_failed");
      EXPECT_THAT(o.errors[0].message, ::testing::HasSubstr(c.expected_text));
      EXPECT_FALSE(o.com_time_s.has_value());
      EXPECT_TRUE(o.tabledefs.empty());

      // The line printed before the fault was forwarded, both times.
      size_t forwarded = 0;
      for (const auto& l : console.lines()) forwarded += l.text.rfind("  extraction : essai", 0) == 0;
      EXPECT_EQ(forwarded, 2u) << c.fault;
    }
  }
}

TEST(IsolatedExtractor, MissingProgramIsRecordedNotThrown) {
  IsolatedExtractorOptions o;
  o.executable = "/nonexistent/tarnwick";
  IsolatedExtractor ex(o);
  NullConsole console;
  const SchemaExtractResult s = ex.extract_schema(fixture("format/testV2003.mdb"), console);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_THAT(s.errors[0].message, ::testing::HasSubstr("n'a pas pu etre lance"));
}

TEST(IsolatedExtractor, DamagedDatabasesGiveRecordedErrors) {
  TempDir dir;
  const std::string good = read_all(fixture("format/testV2003.mdb"));
  ASSERT_GT(good.size(), 40960u);
  std::mt19937 rng(20261215);
  std::string random(100000, '\0');
  for (char& ch : random) ch = static_cast<char>(rng() & 0xFF);
  std::string zeroed = good;
  std::fill(zeroed.begin() + 4096, zeroed.begin() + 4 * 4096, '\0');  // the catalog's first pages
  write_all(dir.path() / "tronquee.mdb", good.substr(0, good.size() / 10));
  write_all(dir.path() / "pages_a_zero.mdb", zeroed);
  write_all(dir.path() / "aleatoire.mdb", random);
  write_all(dir.path() / "vide.mdb", "");

  std::vector<std::string> bases = {fixture("format/db-nonstandard.accdb")};
  for (const char* name : {"tronquee.mdb", "pages_a_zero.mdb", "aleatoire.mdb", "vide.mdb"}) {
    bases.push_back((dir.path() / name).string());
  }
  auto ex = extractor();
  for (const std::string& db : bases) {
    CaptureConsole console;
    const SchemaExtractResult s = ex.extract_schema(db, console);
    EXPECT_FALSE(s.errors.empty()) << db;
    for (const auto& e : s.errors) EXPECT_FALSE(e.message.empty()) << db;
    ComExtractResult o;
    EXPECT_NO_THROW(o = ex.extract_com(db, 30.0, console)) << db;
    EXPECT_FALSE(o.errors.empty()) << db;
  }
  // A sound database still reads after all of them.
  NullConsole quiet;
  EXPECT_TRUE(ex.extract_schema(fixture("format/testV2003.mdb"), quiet).errors.empty());
}

TEST(IsolatedExtractor, NoConnectStringPasswordInTheOutput) {
  CaptureConsole console;
  auto ex = extractor();
  const std::string db = fixture("format/odbcLinkerTestV2007.accdb");
  ex.extract_schema(db, console);
  ex.extract_com(db, 30.0, console);
  EXPECT_EQ(console.out_text().find("DummyPassword"), std::string::npos);
  EXPECT_EQ(console.err_text().find("DummyPassword"), std::string::npos);
}

TEST(IsolatedExtractor, PasswordItemsAreMaskedInDiagnostics) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"DSN=x;UID=sa;PWD=secret;APP=y", "DSN=x;UID=sa;PWD=***;APP=y"},
           Case{"ODBC;Password = s3cr;et", "ODBC;Password =***;et"},
           Case{"pwd={a;b}}c};SERVER=s", "pwd=***;SERVER=s"},
           Case{"PWD= {a;b};UID=x", "PWD=***;UID=x"},
           Case{"echec (PWD=abc)", "echec (PWD=***"},
           Case{"CPWD=garde;KEYPWD=x", "CPWD=garde;KEYPWD=x"},
       }) {
    EXPECT_EQ(_mask_passwords(c.in), c.out) << c.in;
  }
}

TEST(IsolatedExtractor, TimeLimitSetting) {
  struct Case {
    const char* value;
    double seconds;
  };
  for (const Case& c : {Case{nullptr, 600.0}, Case{"45", 45.0}, Case{"0.5", 0.5}, Case{"0", 600.0},
                        Case{"-3", 600.0}, Case{"dix", 600.0}, Case{"", 600.0}}) {
    if (c.value) {
      setenv("TARNWICK_EXTRACT_TIMEOUT", c.value, 1);
    } else {
      unsetenv("TARNWICK_EXTRACT_TIMEOUT");
    }
    EXPECT_EQ(extract_timeout_setting(), c.seconds) << (c.value ? c.value : "(unset)");
  }
  unsetenv("TARNWICK_EXTRACT_TIMEOUT");
}

TEST(IsolatedExtractor, ChildStoppedAtItsTimeLimitKeepsTheCollectionsItHadRead) {
  TempDir dir;
  const Json base = parse_json(R"({
    "tables": [{"name": "Clients", "fields": [{"name": "Id", "type": 4}]}],
    "queries": [{"name": "qClients", "sql": "SELECT * FROM Clients"}],
    "modules": [{"name": "Module1", "code": "Sub A()\nEnd Sub"}],
    "forms": [{"name": "fClients", "record_source": "Clients"}, {"name": "fCasse", "record_source": "Clients"}],
    "reports": [{"name": "rClients"}],
    "macros": [{"name": "AutoExec", "text": "x"}]})");
  struct Case {
    const char* slow_fault;  // the member that never ends in time
    std::vector<std::string> kinds;  // every error recorded, in order
    size_t queries, tabledefs, modules, forms, reports;
    bool opened;
  };
  const std::vector<std::string> after_queries = {"relations_collection_failed", "tabledefs_collection_failed",
                                                  "vbproject_failed", "forms_collection_failed", "reports_failed",
                                                  "macros_collection_failed"};
  std::vector<std::string> all = {"queries_collection_failed"};
  all.insert(all.end(), after_queries.begin(), after_queries.end());
  const Case cases[] = {
      {R"({"member": "Application.OpenCurrentDatabase", "delay": 60})", {"open_failed"}, 0, 0, 0, 0, 0, false},
      {R"({"member": "QueryDef.SQL", "object": "qClients", "delay": 60})", all, 0, 0, 0, 0, 0, true},
      {R"({"member": "CodeModule.Lines", "object": "Module1", "delay": 60})",
       {"vbproject_failed", "forms_collection_failed", "reports_failed", "macros_collection_failed"}, 1, 1, 0, 0, 0,
       true},
      // The form that fails on its own was read (with its error) before the slow macro.
      {R"({"member": "Application.SaveAsText", "object": "AutoExec", "delay": 60})",
       {"form_failed", "macros_collection_failed"}, 1, 1, 1, 2, 1, true},
  };
  for (const Case& c : cases) {
    Json script = base;
    script["faults"] = Json::array({parse_json(c.slow_fault),
                                    parse_json(R"({"member": "Form.RecordSource", "object": "fCasse", "error": "other"})")});
    write_all(dir.path() / "Parc.accdb", "");
    write_all(dir.path() / "Parc.accdb.json", script.dump());
    CaptureConsole console;
    auto ex = extractor({{"TARNWICK_ACCESS_BACKEND", "scripted:" + dir.path().string()}}, 1.5);
    const ComExtractResult r = ex.extract_com((dir.path() / "Parc.accdb").string(), 30.0, console);

    std::vector<std::string> kinds;
    for (const auto& e : r.errors) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds) << c.slow_fault;
    EXPECT_EQ(r.queries.size(), c.queries) << c.slow_fault;
    EXPECT_EQ(r.tabledefs.size(), c.tabledefs) << c.slow_fault;
    EXPECT_EQ(r.modules.size(), c.modules) << c.slow_fault;
    EXPECT_EQ(r.forms.size(), c.forms) << c.slow_fault;
    EXPECT_EQ(r.reports.size(), c.reports) << c.slow_fault;
    EXPECT_TRUE(r.macros.empty()) << c.slow_fault;
    EXPECT_EQ(r.com_time_s.has_value(), c.opened) << c.slow_fault;
    // The time limit is named once: on the collection under way, or on the open.
    size_t naming_the_limit = 0;
    for (const auto& e : r.errors) naming_the_limit += e.message.find("delai de 1.5 s depasse") != std::string::npos;
    EXPECT_EQ(naming_the_limit, 1u) << c.slow_fault;
  }
}

// A child stopped after the catalogue and one collection: the parent keeps
// the catalogue it was handed first, so every catalogue object not read
// gets its own error naming the interruption.
TEST(IsolatedExtractor, ChildStoppedAfterTheCatalogueLeavesEveryUnreadObjectRecorded) {
  TempDir dir;
  ComExtractResult queries;
  queries.com_time_s.reset();
  queries.queries.push_back({"qClients", "SELECT 1"});
  Catalogue catalogue{"Access 2007+ (ACE)", {{"query", "qClients"}, {"form", "fClients"}, {"module", "Outils"}}, false};
  auto line = [](const char* key, const Json& value) { return "printf '%s\\n' '" + Json{{key, value}}.dump() + "' >&3\n"; };
  const fs::path child = dir.path() / "child.sh";
  write_all(child, "#!/bin/sh\n" + line("com_catalogue", to_json(catalogue)) + line("com_begin", "queries") +
                       line("com_part", to_json(queries)) + line("com_begin", "relations") + "kill -SEGV $$\n");
  fs::permissions(child, fs::perms::owner_all);
  write_all(dir.path() / "Parc.accdb", "");

  IsolatedExtractorOptions o;
  o.executable = child.string();
  o.timeout_seconds = 30.0;
  IsolatedExtractor ex(o);
  CaptureConsole console;
  ComExtractResult r = ex.extract_com((dir.path() / "Parc.accdb").string(), 30.0, console);
  ASSERT_TRUE(r.catalogue.has_value());
  EXPECT_EQ(r.queries.size(), 1u);
  EXPECT_EQ(record_objects_not_read(r), 2u);
  std::vector<std::string> unread;
  for (const auto& e : r.errors)
    if (e.kind == OBJECT_NOT_READ) unread.push_back(*e.name + " | " + e.message.substr(0, e.message.find(" (", e.message.find("non lu"))));
  EXPECT_EQ(unread, (std::vector<std::string>{
                        "fClients | Formulaire 'fClients' du catalogue (MSysObjects) non lu : la collection des "
                        "formulaires n'a pas ete lue",
                        "Outils | Module 'Outils' du catalogue (MSysObjects) non lu : le projet VBA n'a pas ete lu"}));
  for (const auto& e : r.errors)
    if (e.kind == OBJECT_NOT_READ) EXPECT_NE(e.message.find("extraction interrompue"), std::string::npos) << e.message;
}
