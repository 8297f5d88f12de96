// The lineage run over a project file and the lineage command.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/lineage.hpp"
#include "tarnwick/lineage/columns.hpp"
#include "tarnwick/lineage/detector.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;

namespace {

struct IoRow {
  std::string object, direction, mechanism, target, evidence;
  bool operator==(const IoRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const IoRow& r) {
  return os << r.object << "|" << r.direction << "|" << r.mechanism << "|" << r.target << "|" << r.evidence;
}

std::vector<IoRow> io_rows(const TempProject& p) {
  auto db = p.open();
  auto st = db.prepare(
      "SELECT o.name, io.direction, io.mechanism, COALESCE(io.target, '<null>'), COALESCE(io.evidence, '<null>') "
      "FROM object_io io JOIN objects o ON o.id = io.object_id ORDER BY io.id");
  std::vector<IoRow> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)});
  return out;
}

// A small project touching every rule family.
struct Sample {
  TempProject p;
  std::int64_t src;
  Sample() {
    src = p.source("Ventes");
    p.object(src, "table", "Clients", R"({"link_type": "local", "linked": false, "row_count": 3})");
    p.object(src, "table", "tblERP",
             R"({"link_type": "linked_odbc", "linked": true, "source_kind": "ODBC", )"
             R"("connect": "ODBC;DSN=Ventes;UID=sa;PWD=secret;DATABASE=ERP", "source_table": "dbo.Orders", )"
             R"("source_db": "DSN=Ventes/DATABASE=ERP"})");
    p.object(src, "table", "Tarifs",
             R"({"link_type": "linked_accdb", "linked": true, "source_kind": "Access", "source_table": "Tarifs"})");
    p.object(src, "table", "Import",
             R"({"link_type": "linked_other", "linked": true, "connect": "Text;DATABASE=C:\\in"})");
    p.object(src, "table", "Broken", "{not json");
    p.object(src, "table", "NoProps");
    p.object(src, "query", "qryArchive", std::nullopt, "INSERT INTO Archive SELECT * FROM Clients");
    p.object(src, "query", "qryEmpty", std::nullopt, "");
    p.object(src, "query", "qryNull");
    p.object(src, "form", "frmClients", R"({"record_source": "  Clients ", "controls_count": 0})", "[]");
    p.object(src, "form", "frmBlank", R"({"record_source": "   ", "controls_count": 0})", "[]");
    p.object(src, "module", "modExport", R"({"lines": 2, "vbe_type": 1})",
             "Sub Go()\n  DoCmd.TransferText acExportDelim, , \"Clients\", \"C:\\out.csv\"\nEnd Sub");
    p.object(src, "macro", "mcrMonthly", std::nullopt, "Action = OpenQuery\nArgument = qryArchive");
  }
};

}  // namespace

TEST(DetectAll, RowsOfEveryRuleFamily) {
  Sample s;
  NullConsole quiet;
  auto stats = lineage::detect_all(s.p.path(), false, false, quiet);
  EXPECT_EQ(stats.tables_scanned, 6);
  EXPECT_EQ(stats.queries_scanned, 2);  // null content is not read
  EXPECT_EQ(stats.forms_scanned, 2);
  EXPECT_EQ(stats.modules_scanned, 1);
  EXPECT_EQ(stats.macros_scanned, 1);
  std::vector<IoRow> want = {
      {"tblERP", "input", "odbc_link", "DSN=Ventes/DATABASE=ERP :: dbo.Orders",
       "ODBC;DSN=Ventes;UID=sa;PWD=" + lineage::mask_connect_passwords("PWD=secret").substr(4) + ";DATABASE=ERP"},
      {"Tarifs", "input", "access_link", "access", ""},
      {"Import", "input", "file_link", "linked_other", "Text;DATABASE=C:\\in"},
      {"qryArchive", "output", "sql_insert", "Archive", "INSERT INTO Archive SELECT * FROM Clients"},
      {"qryArchive", "input", "sql_read", "Clients", "INSERT INTO Archive SELECT * FROM Clients"},
      {"frmClients", "input", "user_form", "Clients", "Form 'frmClients' RecordSource = Clients"},
      {"modExport", "output", "file_export_text", "Clients -> C:\\out.csv",
       "Sub Go() DoCmd.TransferText acExportDelim, , \"Clients\", \"C:\\out.csv\" End Sub"},
      {"mcrMonthly", "input", "sql_read", "qryArchive", "Macro action OpenQuery"},
  };
  EXPECT_EQ(io_rows(s.p), want);
  EXPECT_EQ(stats.io_rows_inserted, 8);
  EXPECT_EQ(io_rows(s.p)[0].evidence.find("secret"), std::string::npos);
}

TEST(DetectAll, ReportsWithARecordSourcePrintIt) {
  TempProject p;
  auto src = p.source("A");
  p.object(src, "report", "rptByName");  // design not read: no properties
  p.object(src, "report", "rptBlank", R"({"record_source": "  ", "controls_count": 0})", "[]");
  p.object(src, "report", "Invoice", R"({"record_source": " Invoices ", "controls_count": 1})", "[]");
  p.object(src, "form", "frm", R"({"record_source": "Clients"})");
  NullConsole quiet;
  auto stats = lineage::detect_all(p.path(), false, false, quiet);
  std::vector<IoRow> want = {
      {"frm", "input", "user_form", "Clients", "Form 'frm' RecordSource = Clients"},
      {"Invoice", "output", "report_print", "Invoices", "Report 'Invoice' RecordSource = Invoices"},
  };
  EXPECT_EQ(io_rows(p), want);
  EXPECT_EQ(stats.forms_scanned, 1);
  EXPECT_EQ(stats.count("report_print"), 1);
}

TEST(DetectAll, SecondRunWithoutResetInsertsNothing) {
  Sample s;
  NullConsole quiet;
  lineage::detect_all(s.p.path(), false, false, quiet);
  auto again = lineage::detect_all(s.p.path(), false, false, quiet);
  EXPECT_EQ(again.io_rows_inserted, 0);
  EXPECT_EQ(again.count("sql_read"), 2);  // still counted as detected
  EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);

  // With reset the table holds exactly this run's rows, including rows that
  // an earlier run left behind and that are no longer detected.
  {
    auto db = s.p.open();
    db.exec("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (1, 'input', 'sql_read', 'gone')");
  }
  auto reset = lineage::detect_all(s.p.path(), true, false, quiet);
  EXPECT_EQ(reset.io_rows_inserted, 8);
  EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);
}

TEST(DetectAll, IdenticalDetectionsInOneRunInsertedOnce) {
  TempProject p;
  auto src = p.source("A");
  // Two macros would give distinct objects; one macro opening the same query
  // twice gives the same key twice.
  p.object(src, "macro", "m", std::nullopt, "Action = OpenQuery\nArgument = q\nAction = OpenQuery\nArgument = q");
  NullConsole quiet;
  auto stats = lineage::detect_all(p.path(), false, false, quiet);
  EXPECT_EQ(stats.count("sql_read"), 2);
  EXPECT_EQ(stats.io_rows_inserted, 1);
}

TEST(DetectAll, FailureLeavesObjectIoAsItWas) {
  Sample s;
  NullConsole quiet;
  lineage::detect_all(s.p.path(), false, false, quiet);
  {
    auto db = s.p.open();
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON object_io BEGIN SELECT RAISE(ABORT, 'disque plein'); END;");
  }
  EXPECT_THROW(lineage::detect_all(s.p.path(), true, false, quiet), std::exception);
  EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);  // the reset was rolled back
}

TEST(DetectAll, MissingFile) {
  NullConsole quiet;
  try {
    lineage::detect_all("/nonexistent/p.twproj", false, false, quiet);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ".twproj introuvable : /nonexistent/p.twproj");
  }
}

TEST(DetectAll, ConsoleSummaryOrdersMechanismsByCount) {
  TempProject p;
  auto src = p.source("A");
  p.object(src, "form", "f1", R"({"record_source": "T"})");
  p.object(src, "query", "q1", std::nullopt, "SELECT * FROM A JOIN B ON 1=1");
  p.object(src, "query", "q2", std::nullopt, "INSERT INTO T VALUES (1)");
  p.object(src, "form", "f2", R"({"record_source": "U"})");
  CaptureConsole console;
  lineage::detect_all(p.path(), false, true, console);
  std::string out = console.out_text();
  const std::string rule(60, '=');
  std::string want_tail = "[lineage] detection tables liees...\n[lineage] detection queries...\n"
                          "[lineage] detection formulaires...\n[lineage] detection modules VBA...\n"
                          "[lineage] detection macros...\n[lineage] ecriture de 5 lignes object_io...\n\n" +
                          rule +
                          "\n[lineage] Detection terminee\n"
                          "  - tables scannees  : 0\n  - queries scannees : 2\n  - forms scannes    : 2\n"
                          "  - modules scannes  : 0\n  - macros scannees  : 0\n  - lignes inserees  : 5\n"
                          "  - par mecanisme :\n"
                          "          2  sql_read\n          2  user_form\n          1  sql_insert\n" +
                          rule + "\n";
  ASSERT_GE(out.size(), want_tail.size());
  EXPECT_EQ(out.substr(out.size() - want_tail.size()), want_tail);
}

// ---- the command ----

namespace {
int run_lineage(const std::vector<std::string>& args, CaptureConsole& console) {
  return cli::lineage_command(args, console);
}
}  // namespace

TEST(LineageCommand, LayerOneAndClosingHint) {
  Sample s;
  CaptureConsole console;
  EXPECT_EQ(run_lineage({s.p.path(), "--reset"}, console), 0);
  std::string out = console.out_text();
  EXPECT_NE(out.find("[lineage] projet : " + s.p.path() + "\n"), std::string::npos);
  EXPECT_NE(out.find("[lineage] reset : object_io sera vide avant detection\n"), std::string::npos);
  EXPECT_NE(out.find("[lineage] Detection terminee"), std::string::npos);
  std::string hint = "\nPour visualiser :\n  tarnwick view \"" + s.p.path() +
                     "\"\n  -> onglet Process -> clic sur un process pour voir le drilldown\n";
  EXPECT_EQ(out.substr(out.size() - hint.size()), hint);
  EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);
}

TEST(LineageCommand, QuietKeepsProjectAndHintLinesOnly) {
  Sample s;
  CaptureConsole console;
  EXPECT_EQ(run_lineage({"--quiet", s.p.path()}, console), 0);
  std::string out = console.out_text();
  EXPECT_EQ(out.find("[lineage] detection"), std::string::npos);
  EXPECT_EQ(out.find("Detection terminee"), std::string::npos);
  EXPECT_NE(out.find("[lineage] projet : "), std::string::npos);
  EXPECT_NE(out.find("Pour visualiser :"), std::string::npos);
}

TEST(LineageCommand, Statuses) {
  Sample s;
  {
    CaptureConsole console;
    EXPECT_EQ(run_lineage({"/nonexistent/x.twproj"}, console), 2);
    EXPECT_EQ(console.err_text(), "ERREUR : .twproj introuvable : /nonexistent/x.twproj\n");
  }
  {
    CaptureConsole console;
    EXPECT_EQ(run_lineage({}, console), 2);
    EXPECT_NE(console.err_text().find("tarnwick-lineage"), std::string::npos);
  }
  {
    CaptureConsole console;
    EXPECT_EQ(run_lineage({s.p.path(), "--workers", "beaucoup"}, console), 2);
  }
  {
    CaptureConsole console;
    EXPECT_EQ(run_lineage({"--help"}, console), 0);
    std::string help = console.out_text();
    EXPECT_NE(help.find("Efface object_io avant la detection"), std::string::npos);
    EXPECT_NE(help.find("Ne fait QUE la synthese IA (couche 1 supposee OK)"), std::string::npos);
  }
  {
    // Layer 1 fails on a file that is not a project.
    std::string junk = (s.p.dir() / "junk.twproj").string();
    { sql::Db db(junk); db.exec("CREATE TABLE t (x)"); }
    CaptureConsole console;
    EXPECT_EQ(run_lineage({junk}, console), 3);
    // The error line, then its diagnostic trace on the same stream.
    const std::string err = console.err_text();
    ASSERT_EQ(err.rfind("ERREUR couche 1 : ", 0), 0u) << err;
    const std::string message = err.substr(18, err.find('\n') - 18);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(err.find("\nTraceback (couche 1):\n  "), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - message.size() - 3), ": " + message + "\n") << err;
  }
  {
    // An unknown AI provider stops after layer 1 has been committed.
    CaptureConsole console;
    EXPECT_EQ(run_lineage({s.p.path(), "--synthesize", "--provider", "local"}, console), 4);
    EXPECT_EQ(console.err_text(), "ERREUR : impossible d'initialiser le client IA : Provider inconnu : local\n");
    EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);
  }
}

TEST(LineageCommand, SynthesizeOnlySkipsLayerOneEvenWithReset) {
  Sample s;
  CaptureConsole console;
  EXPECT_EQ(run_lineage({s.p.path(), "--synthesize-only", "--reset", "--provider", "x"}, console), 4);
  EXPECT_EQ(console.out_text().find("[lineage] projet"), std::string::npos);
  EXPECT_FALSE(s.p.open().table_exists("object_io"));  // layer 1 never ran
}

TEST(LineageCommand, SynthesizeWithoutKeyKeepsLayerOne) {
  Sample s;
  const char* saved = std::getenv("OPENAI_API_KEY");
  const std::string saved_key = saved ? saved : "";
  platform::unset_environment("OPENAI_API_KEY");
  const std::string no_env = (s.p.dir() / "absent.env").string();
  CaptureConsole console;
  const int status = run_lineage({s.p.path(), "--synthesize", "--env", no_env}, console);
  if (saved) platform::set_environment("OPENAI_API_KEY", saved_key, true);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(console.err_text(),
            "ERREUR : impossible d'initialiser le client IA : OPENAI_API_KEY absente. Defini-la dans .env ou en "
            "variable d'environnement.\n");
  // Layer 1 ran and stays committed; the closing hint is not printed.
  EXPECT_NE(console.out_text().find("[lineage] projet"), std::string::npos);
  EXPECT_EQ(console.out_text().find("Pour visualiser"), std::string::npos);
  EXPECT_EQ(s.p.count("SELECT COUNT(*) FROM object_io"), 8);
}

// The run spreads the rules over threads; its rows, their order and its
// counts are those of the rule families run one after the other, and its
// column rows those of the column lineage run alone. Enough queries and
// modules of different mechanisms that the first of each mechanism falls
// in either half of the queries.
TEST(DetectAll, RowsAndCountsAsTheRulesOneAfterTheOther) {
  TempProject p;
  const auto src = p.source("Ventes");
  p.table(src, "Clients", {"ID", "Nom", "Ville"});
  p.table(src, "Commandes", {"ID", "Client", "Montant"});
  p.object(src, "table", "tblERP", R"({"link_type": "linked_odbc", "linked": true, "source_db": "DSN=ERP"})");
  const char* queries[] = {
      "SELECT Nom FROM Clients WHERE Ville = 'Lyon'",
      "SELECT Client, Sum(Montant) AS Total FROM Commandes GROUP BY Client",
      "UPDATE Clients SET Ville = 'Paris' WHERE ID = 1",
      "SELECT Nom, Total FROM Clients INNER JOIN q1 ON Clients.ID = q1.Client",
      "",
      "INSERT INTO Archive (Nom) SELECT Nom FROM Clients",
      "DELETE FROM Commandes WHERE Montant = 0",
      "SELECT * INTO Copie FROM tblERP",
      "SELECT FROM WHERE (",  // does not parse: read from its tokens
  };
  for (size_t i = 0; i < std::size(queries); ++i)
    p.object(src, "query", "q" + std::to_string(i), std::nullopt, std::string(queries[i]));
  p.object(src, "form", "fClients", R"({"record_source": "SELECT ID, Nom FROM Clients"})",
           R"([{"name": "txtNom", "type": 109, "source": "Nom"},)"
           R"( {"name": "lst", "type": 111, "row_source": "SELECT Client FROM Commandes"}])");
  p.object(src, "report", "rTotaux", R"({"record_source": "q1"})", R"([{"name": "t", "type": 109, "source": "Total"}])");
  p.object(src, "module", "modA", R"({"lines": 2})",
           "Sub A()\n  CurrentDb.Execute \"DELETE FROM Clients\"\n  DoCmd.OpenQuery \"q0\"\nEnd Sub");
  p.object(src, "module", "modB", R"({"lines": 2})", "");
  p.object(src, "module", "modC", R"({"lines": 2})",
           "Sub C()\n  DoCmd.TransferText acExportDelim, , \"Clients\", \"C:\\out.csv\"\n  DoCmd.OpenReport \"rTotaux\"\nEnd Sub");
  p.object(src, "macro", "mcr", std::nullopt, "Action = OpenQuery\nArgument = q2");

  NullConsole quiet;
  const auto stats = lineage::detect_all(p.path(), false, false, quiet);

  auto db = p.open();
  lineage::DetectionStats alone;
  std::vector<IoRow> want;
  for (auto* rule : {&lineage::_detect_table_io, &lineage::_detect_query_io, &lineage::_detect_form_io,
                     &lineage::_detect_report_io, &lineage::_detect_row_source_io, &lineage::_detect_module_io,
                     &lineage::_detect_macro_io})
    for (const auto& r : rule(db, alone)) {
      auto name = db.prepare("SELECT name FROM objects WHERE id = ?");
      name.bind(1, r.object_id);
      ASSERT_TRUE(name.step());
      want.push_back({name.text(0), r.direction, r.mechanism, r.target.value_or("<null>"), r.evidence.value_or("<null>")});
    }
  ASSERT_GE(want.size(), 15u);
  EXPECT_EQ(io_rows(p), want);
  EXPECT_EQ(stats.by_mechanism, alone.by_mechanism);
  EXPECT_EQ(std::vector<std::int64_t>({stats.tables_scanned, stats.queries_scanned, stats.forms_scanned,
                                       stats.modules_scanned, stats.macros_scanned}),
            std::vector<std::int64_t>({alone.tables_scanned, alone.queries_scanned, alone.forms_scanned,
                                       alone.modules_scanned, alone.macros_scanned}));

  auto column_rows = [&db] {
    std::vector<std::string> out;
    auto st = db.prepare(
        "SELECT object_id || '|' || ifnull(column_name, '<null>') || '|' || ifnull(source_object, '<null>') || '|' || "
        "source_column || '|' || role FROM column_io ORDER BY id");
    while (st.step()) out.push_back(st.text(0));
    return out;
  };
  const auto threaded = column_rows();
  EXPECT_EQ(static_cast<std::int64_t>(threaded.size()), stats.column_rows);
  ASSERT_GE(threaded.size(), 10u);
  db.exec("BEGIN");
  lineage::detect_column_io(db);
  db.exec("COMMIT");
  EXPECT_EQ(column_rows(), threaded);
}
