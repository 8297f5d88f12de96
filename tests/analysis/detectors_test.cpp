// Broken queries, orphans, dead VBA, the runner and the detect command.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "lineage/project_fixture.hpp"
#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/analysis/like_index.hpp"
#include "tarnwick/cli/detect.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/lineage/columns.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;

namespace {

std::vector<std::string> titles(const std::vector<analysis::Finding>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.severity + " | " + f.title);
  return out;
}

void migrate(const TempProject& p) {
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
}

}  // namespace

// ---- broken queries ----

TEST(BrokenQueries, EmptyNoStatementParameterOnlyAndScanErrors) {
  TempProject p;
  auto src = p.source("Ventes");
  p.table(src, "T", {"a"});
  p.object(src, "query", "qNull");
  p.object(src, "query", "qBlank", std::nullopt, "   ");
  p.object(src, "query", "qSelect1", std::nullopt, "  SELECT 1\n");  // short, and valid
  auto short_id = p.object(src, "query", "qShort", R"({"query_type": "select"})", "  SELEC 1\n");
  p.object(src, "query", "qParams", std::nullopt, "PARAMETERS [x] Text;");
  p.object(src, "query", "qParamsOk", std::nullopt, "PARAMETERS [x] Text; SELECT * FROM T");
  p.object(src, "query", "qOk", std::nullopt, "SELECT * FROM T");
  {
    auto db = p.open();
    db.exec(
        "INSERT INTO scan_errors (source_id, phase, error_kind, object_name, message) VALUES "
        "(1, 'extract_com', 'query_failed', 'qLost', 'Erreur 3131'),"
        "(1, 'extract_com', 'Queries_Collection_Failed', NULL, 'boom'),"
        "(1, 'extract_com', 'form_failed', 'frmX', 'ignored')");
  }
  auto db = p.open();
  auto found = analysis::detect_broken_queries(db);
  EXPECT_EQ(titles(found), (std::vector<std::string>{
                               "error | Requete sans SQL : qNull",
                               "error | Requete sans SQL : qBlank",
                               "warning | Requete suspecte : qShort",
                               "warning | Requete suspecte : qParams",
                               "error | Erreur scan requete : qLost",
                               "error | Erreur scan requete : Queries_Collection_Failed",
                           }));
  EXPECT_EQ(found[0].detail, "Base : Ventes. Aucun contenu SQL extrait.");
  EXPECT_EQ(found[2].detail,
            "Base : Ventes. Aucune instruction SQL (SELECT, INSERT, UPDATE, DELETE, TRANSFORM). SQL : SELEC 1");
  EXPECT_EQ(found[2].related_ids, std::to_string(short_id));
  EXPECT_EQ(found[3].detail,
            "Base : Ventes. Contient PARAMETERS mais aucune instruction SQL. SQL : PARAMETERS [x] Text;");
  EXPECT_FALSE(found[4].object_id.has_value());
  EXPECT_EQ(found[4].related_ids, "");
  EXPECT_EQ(found[4].detail, "Phase : extract_com, Type : query_failed. Erreur 3131");
  EXPECT_EQ(found[5].object_name, "(inconnu)");

  // Without scan_errors the first two steps still report.
  db.exec("DROP TABLE scan_errors");
  EXPECT_EQ(analysis::detect_broken_queries(db).size(), 4u);
}

// A broken query names tables, queries or columns its own database lacks;
// a pass-through query is the server's SQL, however short.
TEST(BrokenQueries, MissingTablesQueriesAndColumnsOfItsDatabase) {
  TempProject p;
  auto ventes = p.source("Ventes");
  auto autre = p.source("Autre");
  p.table(ventes, "tblOrders", {"OrderID", "CustomerID", "Amount"});
  p.table(ventes, "tblType", {"TypeID", "Label"});
  p.table(ventes, "tblLinked", {});  // columns unknown
  p.table(autre, "tblCustomers", {"CustomerID"});
  p.object(ventes, "query", "qBase", R"({"query_type": "select"})", "SELECT * FROM tblOrders");
  struct Case {
    const char* name;
    const char* properties;
    const char* sql;
    const char* absent;  // nullptr: not reported
  };
  const Case cases[] = {
      {"qPass", R"({"query_type": "passthrough"})", "sp_tables", nullptr},
      {"qPassOld", nullptr, "sp_tables", nullptr},
      {"qDdl", R"({"query_type": "ddl"})", "CREATE TABLE tblNew (a INT)", nullptr},
      {"qJoin", nullptr,
       "SELECT o.OrderID, t.Label FROM tblOrders AS o LEFT JOIN tblType t ON o.Amount = t.TypeID WHERE o.Amount > 1",
       nullptr},
      {"qOfQuery", nullptr, "SELECT qBase.Whatever, [tblOrders].[Amount] FROM qBase, tblOrders", nullptr},
      {"qForms", nullptr, "SELECT * FROM tblOrders WHERE OrderID = Forms!frmX!txtId AND 'a.b' = \"c.d\"", nullptr},
      {"qUnknownColumns", nullptr, "SELECT tblLinked.Anything FROM tblLinked", nullptr},
      {"qSystem", nullptr, "SELECT Name FROM MSysObjects", nullptr},
      {"qComplex", nullptr, "SELECT * FROM f_4B7617CB98134D669A50EC0DC01E5550_Attachments", nullptr},
      {"qExternal", nullptr, "SELECT * FROM Clients IN 'C:\\data\\b.mdb'", nullptr},
      {"qBadColumn", nullptr, "SELECT o.OrderID, o.Total FROM tblOrders o", "colonne 'o.Total'"},
      {"qBadBracketed", nullptr, "SELECT [tblType].[Libelle] FROM [tblType]", "colonne 'tblType.Libelle'"},
      // A table of another database of the estate is not this one's.
      {"qOtherDb", nullptr, "SELECT * FROM tblCustomers", "table ou requete 'tblCustomers'"},
      {"qGone", R"({"query_type": "update"})", "UPDATE tblGone SET a = 1", "table ou requete 'tblGone'"},
  };
  for (const auto& c : cases)
    p.object(ventes, "query", c.name, c.properties ? std::optional<std::string>(c.properties) : std::nullopt, c.sql);
  auto db = p.open();
  std::map<std::string, analysis::Finding> by_name;
  for (auto& f : analysis::detect_broken_queries(db)) by_name[f.object_name] = f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = by_name.find(c.name);
    if (!c.absent) {
      EXPECT_EQ(it, by_name.end()) << it->second.detail;
      continue;
    }
    ASSERT_NE(it, by_name.end());
    EXPECT_EQ(it->second.title, std::string("Requete cassee : ") + c.name);
    EXPECT_NE(it->second.detail.find(std::string("Absent de la base : ") + c.absent), std::string::npos)
        << it->second.detail;
  }
  EXPECT_EQ(by_name.count("qBase"), 0u);
}

// ---- orphans ----

TEST(OrphanObjects, ReferencesByEdgesLineageAndNames) {
  TempProject p;
  auto src = p.source("App");
  auto used_by_edge = p.object(src, "table", "tblEdge", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblAlone", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblLinked", R"({"link_type": "linked_odbc", "linked": true})");
  p.object(src, "table", "tblLinkedCompact", R"({"linked":true})");
  p.object(src, "table", "Old Orders", R"({"link_type": "local", "linked": false})");
  auto io_owner = p.object(src, "table", "tblOwner", R"({"link_type": "local", "linked": false})");
  auto form = p.object(src, "form", "frmMain", R"({"record_source": "SELECT * FROM QRYCLIENTS", "controls_count": 0})",
                       "[]");
  p.edge(form, used_by_edge);
  p.object(src, "query", "qryClients", std::nullopt, "SELECT 1");
  p.object(src, "query", "qryAlone", std::nullopt, "SELECT 2");
  p.object(src, "query", "qry_Wild", std::nullopt, "SELECT 3");   // '_' matches any one character
  p.object(src, "query", "qry%Pct", std::nullopt, "SELECT 4");    // '%' matches any run
  p.object(src, "form", "frmUnused", R"({"record_source": "qryXWild qryNothingPct"})", "[]");
  p.object(src, "report", "rptSelfOnly", std::nullopt, std::nullopt);
  p.object(src, "form", "frmSelf", std::nullopt, R"([{"name": "frmSelf", "type": 100, "source": ""}])");
  p.object(src, "module", "modMenu", std::nullopt, "DoCmd.OpenForm \"FRMMAIN\"");
  migrate(p);
  {
    auto db = p.open();
    db.exec("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (" + std::to_string(form) +
            ", 'input', 'sql_read', '[old orders]'), (" + std::to_string(io_owner) + ", 'input', 'odbc_link', 'x')");
  }
  auto db = p.open();
  EXPECT_EQ(titles(analysis::detect_orphan_objects(db)), (std::vector<std::string>{
                                                             "info | Table orpheline : tblAlone",
                                                             "info | Requete orpheline : qryAlone",
                                                             "info | Formulaire orphelin : frmUnused",
                                                             "info | Etat orphelin : rptSelfOnly",
                                                             "info | Formulaire orphelin : frmSelf",
                                                         }));
}

// Names used in code and by lineage rows that the name tests above cannot see.
TEST(OrphanObjects, NamesInCodeLiteralsMacroArgumentsAndLineageTargets) {
  TempProject p;
  auto src = p.source("App");
  p.object(src, "table", "tblBatch", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblCurrencyRate", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblDecimal", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "Order Details", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblCommented", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblBare", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblMacro", R"({"link_type": "local", "linked": false})");
  p.object(src, "table", "tblPart", R"({"link_type": "local", "linked": false})");
  p.object(src, "query", "qryInLiteral", std::nullopt, "SELECT 1");
  p.object(src, "query", "qryOpened", std::nullopt, "SELECT 2");
  p.object(src, "query", "qryMacroArg", std::nullopt, "SELECT 3");
  p.object(src, "query", "qryInComment", std::nullopt, "SELECT 4");
  auto module = p.object(src, "module", "modMain", std::nullopt,
                         "sql = \"SELECT * FROM tblBatch WHERE x = \"\"a\"\"\"\n"
                         "r = DLookup(\"Rate\", \"tblCurrencyRate\", \"id=1\")\n"
                         "Set td = CurrentDb.TableDefs(\"tblDecimal\") ' tblCommented\n"
                         "Rem Set rs = db.OpenRecordset(\"qryInComment\")\n"
                         "Set rs = db.OpenRecordset(\"SELECT * FROM [Order Details]\")\n"
                         "tblBare = 1: x = \"tblPartial\"\n"
                         "Me.RecordSource = \"qryInLiteral\"\n");
  p.object(src, "macro", "mcr", std::nullopt,
           "Version =196611\nComment =\"qryInComment tblCommented\"\nAction =\"RunSQL\"\n"
           "Argument =\"DELETE FROM tblMacro\"\nAction =\"OpenQuery\"\nArgument =\"qryMacroArg\"\n");
  migrate(p);
  {
    auto db = p.open();
    db.exec("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (" + std::to_string(module) +
            ", 'input', 'sql_read', '[QRYOPENED]')");
  }
  auto db = p.open();
  EXPECT_EQ(titles(analysis::detect_orphan_objects(db)), (std::vector<std::string>{
                                                             "info | Table orpheline : tblCommented",
                                                             "info | Table orpheline : tblBare",
                                                             "info | Table orpheline : tblPart",
                                                             "info | Requete orpheline : qryInComment",
                                                             "info | Macro orpheline : mcr",  // nothing runs it
                                                         }));
}

// Macros run from event properties (a control's, a section's: "Macro" or
// "Group.Sub-macro"), by Access itself (AutoExec, AutoKeys), or from code
// are used; a temporary macro (~...) is Access's own.
TEST(OrphanObjects, MacrosRunFromEventPropertiesAccessAndCode) {
  TempProject p;
  auto src = p.source("App");
  auto other = p.source("Autre");
  p.object(src, "form", "frmMenu", R"j({"record_source": "", "controls_count": 1, "events": {"OnOpen": "=Init()"},
               "sections": [{"name": "Detail", "events": {"OnDblClick": "mcrSection"}}]})j",
           R"j([{"name": "cmdGo", "type": 104, "source": "", "events": {"OnClick": "mcrGroupe.Lancer"}}])j");
  for (const char* m : {"mcrSection", "mcrGroupe", "AutoExec", "AUTOKEYS", "mcrCode", "mcrSeule", "~TMPCLPMacro", "mcrAilleurs"})
    p.object(src, "macro", m, std::nullopt, "Version =196611\n");
  p.object(src, "module", "modMain", std::nullopt, "DoCmd.RunMacro \"mcrCode\"\n");
  p.object(other, "module", "modAutre", std::nullopt, "DoCmd.RunMacro \"mcrAilleurs\"\n");
  p.object(src, "form", "frmAbime", "{pas du JSON", "pas du JSON non plus");  // read as having none
  p.object(src, "report", "rptAbime", R"j({"events": ["mcrSeule"], "sections": {"a": 1}})j", R"j([1, {"events": "x"}])j");
  migrate(p);
  auto db = p.open();
  std::vector<std::string> got;
  for (const auto& f : analysis::detect_orphan_objects(db))
    if (f.object_kind == "macro") got.push_back(f.object_name);
  EXPECT_EQ(got, (std::vector<std::string>{"mcrSeule", "mcrAilleurs"}));
  EXPECT_NO_THROW(analysis::detect_dead_vba(db));
}

// A form or report named by a string literal in an expression of a design
// (the form's or a section's event property, a control's event or source)
// or of a menu is opened from there; the object's own name in its own expressions and a
// literal of another database are no use.
TEST(OrphanObjects, FormsAndReportsOpenedFromDesignExpressions) {
  TempProject p;
  auto src = p.source("App");
  auto other = p.source("Autre");
  p.object(src, "form", "Main Switchboard",
           R"j({"record_source": "", "controls_count": 1,
               "events": {"OnOpen": "=OpenForms(\"frmOnOpen\")", "OnClose": "=OpenForms('frm''Quoted')"},
               "sections": [{"name": "Detail", "events": {"OnDblClick": "= OpenReports(\"rptSection\", 2)"}}]})j",
           "[]");
  p.object(src, "form", "frmOnOpen", std::nullopt, "[]");
  p.object(src, "form", "frm'Quoted", std::nullopt, "[]");
  p.object(src, "report", "rptSection");
  p.object(src, "form", "frmSelf", R"j({"events": {"OnOpen": "=OpenForms(\"frmSelf\")"}})j", "[]");
  p.object(src, "form", "frmNotAnExpression", std::nullopt, "[]");
  p.object(src, "form", "frmMenu2", R"j({"events": {"OnLoad": "frmNotAnExpression", "OnOpen": "=Fn(\"unterminated"}})j",
           "[]");
  p.object(src, "form", "frmElsewhere", std::nullopt, "[]");
  p.object(other, "form", "frmAutre", R"j({"events": {"OnOpen": "=OpenForms(\"frmElsewhere\")"}})j", "[]");
  p.object(src, "form", "frmAbout", std::nullopt, "[]");
  migrate(p);
  auto db = p.open();
  // A menu's item (MSysCmdbars) opens frmAbout.
  db.exec("INSERT INTO source_properties (source_id, properties) VALUES (" + std::to_string(src) +
          ", json_object('command_bar_actions', json_array('=openForm(\"frmAbout\")', 7)))");
  std::vector<std::string> got;
  for (const auto& f : analysis::detect_orphan_objects(db))
    if (f.object_kind == "form" || f.object_kind == "report") got.push_back(f.object_name);
  EXPECT_EQ(got, (std::vector<std::string>{"Main Switchboard", "frmSelf", "frmNotAnExpression", "frmMenu2",
                                           "frmElsewhere", "frmAutre"}));
}

// Entry points of an application and tables read by a record source are
// used; a name resolves in its own database only.
TEST(OrphanObjects, EntryPointsRecordSourceJoinsAndOwnDatabase) {
  TempProject p;
  auto it = p.source("IT");
  auto other = p.source("Other");
  p.object(it, "form", "frmFind_IT", R"({"record_source": "", "controls_count": 0})", "[]");
  p.object(it, "form", "frmOpenedAtStart", R"({"record_source": "", "controls_count": 0})", "[]");
  p.object(it, "form", "frmObjects",
           R"({"record_source": "SELECT o.*, t.Label FROM tblObjects o LEFT JOIN tblType AS t ON o.TypeID = t.TypeID"})",
           "[]");
  p.object(it, "report", "rptTableFields", R"({"record_source": "qryFields"})", "[]");
  // A record source names data: a report of the query's name is not opened by it.
  p.object(it, "report", "qryFields", R"({"record_source": ""})", "[]");
  p.object(it, "query", "qryFields", std::nullopt, "SELECT f.* FROM tblFields f INNER JOIN qryBase b ON b.id = f.id");
  p.object(it, "query", "qryBase", std::nullopt, "SELECT * FROM tblBase");
  p.object(it, "macro", "AutoExec", std::nullopt,
           "Version =196611\r\nBegin\r\n    Action =\"OpenForm\"\r\n    Argument =\"frmOpenedAtStart\"\r\nEnd\r\n");
  for (const char* t : {"tblObjects", "tblType", "tblFields", "tblBase", "tblNamedElsewhere", "USysRibbons"})
    p.object(it, "table", t, R"({"link_type": "local", "linked": false})");
  p.object(it, "form", "frmOpenedElsewhere", R"({"record_source": ""})", "[]");
  // Another database of the estate names IT's objects: that uses nothing in IT.
  p.object(other, "module", "modOther", std::nullopt,
           "DoCmd.OpenForm \"frmOpenedElsewhere\"\r\nx = DLookup(\"a\", \"tblNamedElsewhere\")\r\n");
  p.object(other, "form", "frmMenu", R"({"record_source": "frmOpenedElsewhere"})", "[]");
  migrate(p);
  {
    auto db = p.open();
    db.exec("INSERT INTO source_properties (source_id, properties) VALUES (" + std::to_string(it) +
            ", '{\"startup_form\": \"frmFind_IT\"}')");
  }
  auto db = p.open();
  std::vector<std::string> names;
  for (const auto& f : analysis::detect_orphan_objects(db))
    if (f.title.find("frmMenu") == std::string::npos) names.push_back(f.title);
  EXPECT_EQ(names, (std::vector<std::string>{"Table orpheline : tblNamedElsewhere",
                                             "Formulaire orphelin : frmObjects",
                                             "Etat orphelin : rptTableFields",
                                             "Etat orphelin : qryFields",
                                             "Formulaire orphelin : frmOpenedElsewhere"}));
}

// A back-end table a front end links to is used; a database whose
// catalogue lists designs the scan could not read has no orphan to report.
TEST(OrphanObjects, LinkedBackEndsAndUnreadDesigns) {
  TempProject p;
  auto back = p.source("Ventes_be");
  auto front = p.source("Ventes_fe");
  auto old97 = p.source("Nwind97");
  p.object(back, "table", "tblOrders", R"({"link_type": "local", "linked": false})");
  p.object(back, "table", "tblNotLinked", R"({"link_type": "local", "linked": false})");
  p.object(front, "table", "Commandes",
           R"({"link_type": "linked_accdb", "linked": true, "source_db": "Z:\\data\\Ventes_be.accdb", "source_table": "tblOrders"})");
  p.object(old97, "table", "Products", R"({"link_type": "local", "linked": false})");
  p.object(old97, "query", "Product List", std::nullopt, "SELECT * FROM Products");
  migrate(p);
  {
    auto db = p.open();
    db.exec("UPDATE sources SET original_path = 'C:\\in\\' || display_name || '.accdb'");
    db.exec("INSERT INTO source_properties (source_id, properties) VALUES (" + std::to_string(old97) +
            ", '{\"catalog_counts\": {\"form\": 20, \"report\": 14, \"macro\": 0, \"module\": 0}}'), (" +
            std::to_string(back) + ", '{\"catalog_counts\": {\"form\": 0, \"report\": 0, \"macro\": 0, \"module\": 0}}')");
  }
  auto db = p.open();
  EXPECT_EQ(titles(analysis::detect_orphan_objects(db)),
            std::vector<std::string>{"info | Table orpheline : tblNotLinked"});
}

TEST(OrphanObjects, FailsWithoutLineageTable) {
  TempProject p;
  p.object(p.source("A"), "table", "t");
  auto db = p.open();
  EXPECT_THROW(analysis::detect_orphan_objects(db), std::exception);
}

TEST(LikeContains, AgreesWithSqlite) {
  // The name test must give what  LOWER(text) LIKE '%' || LOWER(name) || '%'
  // gives in SQLite, wildcards and non-ASCII text included.
  sql::Db db(":memory:");
  auto st = db.prepare("SELECT LOWER(?1) LIKE '%' || LOWER(?2) || '%'");
  const std::vector<std::string> texts = {"frmClients", "Form_frmClients", "qry_clients", "qryXclients", "ÉTAT Été",
                                          "a%b", "", "abcabd", "select * from [qry clients]"};
  const std::vector<std::string> names = {"qry_clients", "QRYCLIENTS", "été", "ÉTÉ", "a%b", "%", "_", "",
                                          "ab_", "b%d", "abd", "qry clients", "a_%_d", "é"};
  for (const auto& t : texts)
    for (const auto& n : names) {
      st.reset();
      st.bind(1, t).bind(2, n);
      ASSERT_TRUE(st.step());
      bool want = st.int64(0) != 0;
      EXPECT_EQ(analysis::like_contains(tarnwick::ascii_lower(t), tarnwick::ascii_lower(n)), want)
          << "'" << t << "' LIKE %" << n << "%";
    }
}

TEST(LikeIndex, FindsNamesAcrossManyDocuments) {
  std::mt19937 rng(7);
  std::vector<std::string> docs, names;
  for (int i = 0; i < 200; ++i) docs.push_back("doc " + std::to_string(rng() % 1000) + " frm_" + std::to_string(rng() % 300));
  for (int i = 0; i < 300; ++i) names.push_back((i % 3 ? "FRM_" : "frm%") + std::to_string(i));
  analysis::LikeIndex index;
  for (const auto& n : names) index.add_name(n);
  for (size_t d = 0; d < docs.size(); ++d) index.scan(static_cast<std::int64_t>(d), docs[d]);
  for (size_t i = 0; i < names.size(); ++i) {
    bool want = false;
    for (const auto& d : docs)
      want = want || analysis::like_contains(tarnwick::ascii_lower(d), tarnwick::ascii_lower(names[i]));
    EXPECT_EQ(index.found(i), want) << names[i];
  }
}

// ---- dead VBA ----

namespace {
struct VbaCase {
  const char* label;
  std::string module_code;
  std::string other_code;  // a second module, "" for none
  std::vector<std::string> dead;
};
void PrintTo(const VbaCase& c, std::ostream* os) { *os << c.label; }
}  // namespace

class DeadVba : public ::testing::TestWithParam<VbaCase> {};

TEST_P(DeadVba, ReportsUncalledProcedures) {
  const auto& c = GetParam();
  TempProject p;
  auto src = p.source("App");
  p.object(src, "module", "modMain", std::nullopt, c.module_code);
  if (!c.other_code.empty()) p.object(src, "module", "modOther", std::nullopt, c.other_code);
  auto db = p.open();
  std::vector<std::string> got;
  for (const auto& f : analysis::detect_dead_vba(db)) got.push_back(f.title);
  EXPECT_EQ(got, c.dead);
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, DeadVba,
    ::testing::Values(
        VbaCase{"called_in_own_module", "Private Sub Recalc()\nEnd Sub\nSub Go()\n  Recalc\nEnd Sub\n", "",
                {"VBA non appele : Go (Sub)"}},
        VbaCase{"event_procedures_skipped",
                "Private Sub Command1_Click()\nEnd Sub\nSub Form_Load()\nEnd Sub\nSub Class_Initialize()\nEnd Sub\n"
                "Sub txt_afterupdate()\nEnd Sub\nPrivate Sub cboVille_NotInList(NewData As String, Response As Integer)\n"
                "End Sub\nPrivate Sub txtNom_Undo(Cancel As Integer)\nEnd Sub",
                "", {}},
        VbaCase{"call_just_before_a_longer_named_declaration_is_a_use",
                "Function CalcTotal()\nEnd Function\nx = CalcTotal\nFunction CalcTotalTTC()\nEnd Function\n",
                "y = CalcTotalTTC", {}},
        VbaCase{"comments_are_not_calls_literals_are",
                "Sub InComment()\nEnd Sub\nSub InRem()\nEnd Sub\nSub ByRun()\nEnd Sub\nSub Shown()\nEnd Sub\n",
                "' InComment is obsolete\nRem InRem too\nx = 1 ' InComment\nApplication.Run \"ByRun\"\n"
                "MsgBox \"Shown\" _\n  & \"\"\n",
                {"VBA non appele : InComment (Sub)", "VBA non appele : InRem (Sub)"}},
        VbaCase{"declaration_continued_on_the_next_line",
                "Public Function Split2( _\n  a As String) As String\nEnd Function\nSub Go()\n  Call Split2(\"x\")\nEnd Sub\n", "Go",
                {}},
        VbaCase{"occurrence_beyond_fifty_is_a_use",
                "Function CalcTotal()\nEnd Function\nx = CalcTotal ' .................................................\n"
                "Function CalcTotalTTC()\nEnd Function\n",
                "y = CalcTotalTTC", {}},
        VbaCase{"whole_words_only_and_case_insensitive",
                "Public Static Function Taux() As Double\nEnd Function\nsub Other()\nEnd Sub",
                "x = TauxTVA + TAUX_2\nOTHER", {"VBA non appele : Taux (Function)"}},
        VbaCase{"keyword_as_written", "private FUNCTION Lonely()\nEnd Function", "",
                {"VBA non appele : Lonely (FUNCTION)"}},
        VbaCase{"used_from_other_module", "Sub Helper()\nEnd Sub", "Call Helper", {}},
        VbaCase{"withevents_handlers_are_event_procedures",
                "Private WithEvents con As ADODB.Connection\nDim WithEvents xl As Excel.Application\n"
                "Private Sub con_ExecuteComplete(ByVal n As Long)\nEnd Sub\nSub XL_WorkbookOpen()\nEnd Sub\n"
                "Sub Unused()\nEnd Sub\nSub conx_Done()\nEnd Sub\n",
                "Private WithEvents rs As Recordset\n",
                {"VBA non appele : Unused (Sub)", "VBA non appele : conx_Done (Sub)"}},
        // A Function assigning its own value, or calling itself, is not
        // called by that; its name after the end of its body is a call (also
        // after ':' on one line).
        VbaCase{"own_body_is_no_caller",
                "Function Total(n)\n  If n > 0 Then Total = n + Total(n - 1) Else Total = 0\nEnd Function\n"
                "Public Function Flag() As Boolean\n  FLAG = True\nEnd Function\n"
                "Function Used()\n  Used = 1\nEnd Function\nSub Caller()\n  x = Used\nEnd Sub\n"
                "Function One(): One = 1: End Function\nSub Two(): x = One: End Sub\n",
                "Caller\nTwo", {"VBA non appele : Total (Function)", "VBA non appele : Flag (Function)"}},
        // A qualified name in the body calls another module's procedure.
        VbaCase{"qualified_name_in_own_body_is_a_call", "Function Wrap()\nEnd Function\n",
                "Public Function Wrap()\n  Wrap = modMain.Wrap()\nEnd Function\n", {}},
        // Implements: the class's <interface>_<member> are called through
        // the interface; a member nothing calls is dead in the interface.
        VbaCase{"interface_implementations_are_called_through_it",
                "Public Function ExportData() As Boolean\nEnd Function\nPublic Function ImportData() As Boolean\n"
                "End Function\n",
                "Implements modMain\nPrivate Function modMain_ImportData() As Boolean\n"
                "  modMain_ImportData = True\nEnd Function\nPrivate Function modMainX_Other()\nEnd Function\n"
                "Sub Go()\n  Dim x As modMain\n  x.ExportData\nEnd Sub\n",
                {"VBA non appele : ImportData (Function)", "VBA non appele : modMainX_Other (Function)",
                 "VBA non appele : Go (Sub)"}},
        VbaCase{"withevents_of_another_module_does_not_count", "Sub rs_FetchComplete()\nEnd Sub\n",
                "Private WithEvents rs As Recordset\n", {"VBA non appele : rs_FetchComplete (Sub)"}}));

// Callers outside the modules: ribbon callbacks, expressions in control
// sources; calls from another database of the estate do not count.
TEST(DeadVbaText, RibbonCallbacksPropertiesAndOwnDatabase) {
  TempProject p;
  auto app = p.source("App");
  auto other = p.source("Other");
  p.object(app, "module", "modRibbon", std::nullopt,
           "Public Sub OnRibbonLoad(ribbon As IRibbonUI)\nEnd Sub\n"
           "Public Sub btnOrders_onAction(control As IRibbonControl)\nEnd Sub\n"
           "Public Sub GetEnabled_Orders(control As IRibbonControl, ByRef enabled)\nEnd Sub\n"
           "Public Function LoadRibbonImage(id As String)\nEnd Function\n"
           "Public Function CalcTotal()\nEnd Function\n"
           "Public Function FromForm()\nEnd Function\n"
           "Public Sub CalledFromOtherDb()\nEnd Sub\n"
           "Public Function FromMenu()\nEnd Function\n");
  p.object(app, "form", "frmOrders", R"j({"record_source": "tblOrders", "OnOpen": "=FromForm()"})j",
           R"j([{"name": "txtTotal", "type": 109, "source": "=CalcTotal()"}])j");
  p.object(other, "module", "modCaller", std::nullopt, "Sub Go()\n  CalledFromOtherDb\nEnd Sub\n");
  migrate(p);
  {
    auto db = p.open();
    const std::string xml =
        "<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui' onLoad='OnRibbonLoad' "
        "loadImage=\"LoadRibbonImage\"><ribbon><tabs><tab id='t'><group id='g'>"
        "<button id='b' onAction=\"btnOrders_onAction\" getEnabled=\"GetEnabled_Orders\" label=\"Go\"/>"
        "</group></tab></tabs></ribbon></customUI>";
    auto st = db.prepare(
        "INSERT INTO source_properties (source_id, properties) VALUES (?, json_object('ribbon_xml', json_array(?), "
        "'command_bar_actions', json_array('=FromMenu()', 3)))");
    st.bind(1, app).bind(2, xml);
    st.run();
  }
  auto db = p.open();
  std::vector<std::string> got;
  for (const auto& f : analysis::detect_dead_vba(db)) got.push_back(f.title);
  EXPECT_EQ(got, (std::vector<std::string>{"VBA non appele : CalledFromOtherDb (Sub)", "VBA non appele : Go (Sub)"}));
}

// Event properties call procedures: "[Event Procedure]" the object's own
// <object>_<event> in the form's or report's module (sections and controls
// by their VBA names), "=Fn()" the function wherever it is declared; an
// event procedure of an object the design does not hold is called by none.
TEST(DeadVbaText, EventPropertiesCallTheirProcedures) {
  TempProject p;
  auto app = p.source("App");
  p.object(app, "report", "rptVentes",
           R"j({"record_source": "", "controls_count": 1, "events": {"OnOpen": "=Ouvrir()"},
               "sections": [{"name": "Détail Ventes", "events": {"OnPaint": "[Event Procedure]"}}]})j",
           R"j([{"name": "Total", "type": 109, "source": ""}])j");
  p.object(app, "form", "frmGo", R"j({"record_source": "", "controls_count": 1})j",
           R"j([{"name": "cmd Go", "type": 104, "source": "", "events": {"OnClick": "=Lancer([Form])"}}])j");
  p.object(app, "module", "Report_rptVentes", std::nullopt,
           "Private Sub Détail_Ventes_Paint()\nEnd Sub\nPrivate Sub PageHeader_Paint()\nEnd Sub\n"
           "Public Function Ouvrir()\nEnd Function\n");
  p.object(app, "module", "modFn", std::nullopt, "Function Lancer(f)\nEnd Function\nSub Détail_Ventes_Paint()\nEnd Sub\n");
  // The handlers of a form whose design was read: its own events, its
  // controls', its sections' (Access's names too); not those of a control
  // it no longer has. Without a design read, the names decide.
  p.object(app, "module", "Form_frmGo", std::nullopt,
           "Private Sub cmd_Go_Click()\nEnd Sub\nPrivate Sub cmdAncien_Click()\nEnd Sub\nPrivate Sub Form_Load()\nEnd Sub\n"
           "Private Sub Detail_DblClick(Cancel As Integer)\nEnd Sub\nPrivate Sub Report_Open(Cancel As Integer)\nEnd Sub\n");
  p.object(app, "form", "frmInconnu", std::nullopt);
  p.object(app, "module", "Form_frmInconnu", std::nullopt, "Private Sub cmdAncien_Click()\nEnd Sub\n");
  auto db = p.open();
  std::vector<std::string> got;
  for (const auto& f : analysis::detect_dead_vba(db)) got.push_back(f.object_name + " " + f.title);
  EXPECT_EQ(got, (std::vector<std::string>{"Report_rptVentes VBA non appele : PageHeader_Paint (Sub)",
                                           "modFn VBA non appele : Détail_Ventes_Paint (Sub)",
                                           "Form_frmGo VBA non appele : cmdAncien_Click (Sub)",
                                           "Form_frmGo VBA non appele : Report_Open (Sub)"}));
}

TEST(DeadVbaText, UsesInQueriesAndMacrosAndDetail) {
  TempProject p;
  auto src = p.source("App");
  auto mod = p.object(src, "module", "modFn", std::nullopt,
                      "Function FmtDate(d)\nEnd Function\nFunction InMacro()\nEnd Function\nSub Élément()\nEnd Sub");
  p.object(src, "query", "q", std::nullopt, "SELECT FmtDate(d) FROM T");
  p.object(src, "macro", "m", std::nullopt, "Action = RunCode\nArgument = InMacro()");
  auto db = p.open();
  auto found = analysis::detect_dead_vba(db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "VBA non appele : Élément (Sub)");
  EXPECT_EQ(found[0].detail,
            "Module : modFn (App). La procedure 'Élément' est declaree mais n'est appelee dans aucun module, "
            "formulaire, etat, macro ou requete.");
  EXPECT_EQ(found[0].object_kind, "module");
  EXPECT_EQ(found[0].related_ids, std::to_string(mod));
}

// ---- unused columns ----

// Columns of read tables that nothing reads, database by database: a column
// only written (UPDATE SET) is unread, a star reads every column, a bound
// control reads its column, and a table of the same name in another
// database, never read there, gives nothing.
TEST(UnusedColumns, ReadTablesColumnsNothingReadsPerDatabase) {
  TempProject p;
  const auto app = p.source("Ventes");
  p.table(app, "Clients", {"Id", "Nom", "Fax", "Ville", "Note"});
  p.table(app, "Produits", {"Ref", "Prix"});
  p.table(app, "Vide", {"a"});
  p.object(app, "query", "qNoms", std::nullopt, "SELECT Nom FROM Clients WHERE Id > 0 ORDER BY Nom");
  p.object(app, "query", "qFax", std::nullopt, "UPDATE Clients SET Fax = 'x'");
  p.object(app, "query", "qProduits", std::nullopt, "SELECT * FROM Produits");
  p.object(app, "form", "fClients", R"({"record_source": "Clients"})", R"([{"name": "txtVille", "source": "ville"}])");
  p.table(app, "Commandes", {"Num", "Remise", "Remarque"});
  p.object(app, "query", "qCommandes", std::nullopt, "SELECT Num FROM Commandes");
  // Code reads a column through a recordset: named there as a whole word
  // (Remise), not as a part of another (Remarques is not Remarque).
  p.object(app, "module", "modCommandes", std::nullopt, "x = rs!Remise + Len(rs(\"Remarques\"))");
  const auto other = p.source("Archives");
  p.table(other, "Clients", {"Id", "Nom", "Fax"});
  migrate(p);
  auto db = p.open();
  lineage::detect_column_io(db);
  const auto found = analysis::detect_unused_columns(db);
  ASSERT_EQ(found.size(), 3u);
  const std::int64_t fax = p.count("SELECT c.id FROM objects c JOIN objects t ON t.id = c.parent_id WHERE "
                                   "t.source_id = " + std::to_string(app) + " AND c.name = 'Fax'");
  EXPECT_EQ(found[0].detector, "unused_column");
  EXPECT_EQ(found[0].severity, "info");
  EXPECT_EQ(found[0].object_id, fax);
  EXPECT_EQ(found[0].object_kind, "column");
  EXPECT_EQ(found[0].object_name, "Clients.Fax");
  EXPECT_EQ(found[0].title, "Colonne non lue : Clients.Fax");
  EXPECT_EQ(found[0].detail,
            "Base : Ventes. La table Clients est lue, mais aucune requete, aucun formulaire ni aucun etat ne lit cette colonne.");
  EXPECT_EQ(found[0].related_ids, std::to_string(fax));
  EXPECT_EQ(found[1].title, "Colonne non lue : Clients.Note");
  EXPECT_EQ(found[2].title, "Colonne non lue : Commandes.Remarque");
}

// A back-end table's columns are read through the front end's link to it;
// tables whose readers the scan could not all store (catalogue counts of a
// kind with none stored) give nothing, in their database and behind its links.
TEST(UnusedColumns, ReadThroughLinksAndUnknownReaders) {
  TempProject p;
  const auto back = p.source("Ventes_be");
  const auto front = p.source("Ventes_fe");
  const auto stock = p.source("Stock");
  p.table(back, "tblOrders", {"Id", "Total", "Obs"});
  p.table(back, "tblLignes", {"Id", "Qte"});
  p.object(front, "table", "Commandes",
           R"({"link_type": "linked_accdb", "linked": true, "source_db": "Z:\\data\\Ventes_be.accdb", "source_table": "tblOrders"})");
  p.object(front, "query", "qTotaux", std::nullopt, "SELECT Sum(Total) AS S FROM Commandes WHERE Id > 0");
  p.table(stock, "Articles", {"Ref", "Poids"});
  p.object(stock, "table", "Lignes",
           R"({"link_type": "linked_accdb", "linked": true, "source_db": "Z:\\data\\Ventes_be.accdb", "source_table": "tblLignes"})");
  p.object(stock, "query", "qRefs", std::nullopt, "SELECT Ref FROM Articles INNER JOIN Lignes ON Lignes.Id = Articles.Ref");
  migrate(p);
  {
    auto db = p.open();
    db.exec("UPDATE sources SET original_path = 'C:\\in\\' || display_name || '.accdb'");
    db.exec("INSERT INTO source_properties (source_id, properties) VALUES (" + std::to_string(stock) +
            ", '{\"catalog_counts\": {\"form\": 3, \"report\": 0, \"macro\": 0, \"module\": 0}}')");
  }
  auto db = p.open();
  lineage::detect_column_io(db);
  EXPECT_EQ(titles(analysis::detect_unused_columns(db)),
            std::vector<std::string>{"info | Colonne non lue : tblOrders.Obs"});
}

// ---- runner and command ----

namespace {
// A project where every detector has something to say.
void fill(TempProject& p) {
  auto src = p.source("App");
  p.table(src, "A", {"id", "nom", "prenom", "ville"});
  p.table(src, "B", {"ID", "Nom", "Prenom", "Ville"});
  p.object(src, "query", "qEmpty", std::nullopt, "");
  p.object(src, "module", "modX", std::nullopt, "Sub Unused()\nEnd Sub");
}
}  // namespace

TEST(RunAllDetectors, ConsoleLinesAndSecondRunReplaces) {
  TempProject p;
  fill(p);
  migrate(p);
  auto db = p.open();
  CaptureConsole console;
  auto found = analysis::run_all_detectors(db, true, console);
  EXPECT_EQ(console.out_text(),
            "[detect] clone_schema... 1 findings (1 warning)\n"
            "[detect] broken_query... 1 findings (1 error)\n"
            "[detect] orphan_object... 3 findings (3 info)\n"
            "[detect] dead_vba... 1 findings (1 info)\n"
            "[detect] unused_column... 0 findings (aucun)\n"
            "\n"
            "[detect] Total : 6 findings persistes\n"
            "  broken_query: 1\n  clone_schema: 1\n  dead_vba: 1\n  orphan_object: 3\n");
  NullConsole quiet;
  analysis::run_all_detectors(db, false, quiet);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM findings"), 6);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM findings WHERE created_at LIKE '____-__-__ __:__:__'"), 6);
}

TEST(RunAllDetectors, FailingDetectorLeavesTheOthersFindings) {
  TempProject p;
  fill(p);  // not migrated: no object_io, so the orphan detector fails
  auto db = p.open();
  CaptureConsole console;
  analysis::run_all_detectors(db, true, console);
  std::string out = console.out_text();
  EXPECT_NE(out.find("[detect] orphan_object... ERREUR: "), std::string::npos);
  EXPECT_NE(out.find("[detect] dead_vba... 1 findings (1 info)\n"), std::string::npos);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM findings"), 3);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM findings WHERE detector = 'orphan_object'"), 0);
}

TEST(DetectCommand, StatusesAndQuiet) {
  TempProject p;
  fill(p);
  migrate(p);
  {
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({p.path()}, console), 0);
    std::string out = console.out_text();
    const std::string tail = "\n\n[detect] 6 problemes detectes au total\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  }
  {
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({"--quiet", p.path()}, console), 0);
    EXPECT_EQ(console.out_text(), "");
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM findings"), 6);
  }
  {
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({"/nonexistent/p.twproj"}, console), 2);
    EXPECT_EQ(console.err_text(), "ERREUR : .twproj introuvable : /nonexistent/p.twproj\n");
  }
  {
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({p.path(), "--bogus"}, console), 2);
    EXPECT_NE(console.err_text().find("tarnwick-detect"), std::string::npos);
  }
  {
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({"-h"}, console), 0);
    EXPECT_NE(console.out_text().find("Detecte les patterns problematiques dans un .twproj."), std::string::npos);
  }
  {
    std::string junk = (p.dir() / "junk.twproj").string();
    { std::ofstream(junk) << "not a database at all, just text that is long enough to be read"; }
    CaptureConsole console;
    EXPECT_EQ(cli::detect_command({junk}, console), 3);
    // The error line, then its diagnostic trace on the same stream.
    const std::string err = console.err_text();
    ASSERT_EQ(err.rfind("ERREUR : ", 0), 0u) << err;
    const std::string message = err.substr(9, err.find('\n') - 9);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(err.find("\nTraceback (detect):\n  "), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - message.size() - 3), ": " + message + "\n") << err;
  }
}
