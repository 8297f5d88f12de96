// The scan command: options, listing, run record, recap and --open.
#include <gtest/gtest.h>

#include "rich_db.hpp"
#include "scan_support.hpp"
#include "tarnwick/cli/scan.hpp"

using namespace tarnwick;
using namespace scan_test;

namespace {

TEST(ListBases, KeepsAccessFilesOfTheFolderInCaseInsensitiveOrder) {
  TempDir dir;
  dir.file("Clients.MDB");
  dir.file("achats.accdb");
  dir.file("Budget.Accdb");
  dir.file("notes.txt");
  dir.file("Compta.MDE");
  dir.file("outil.accde");
  dir.file("system.mdw");
  dir.file("export.dat");
  dir.file("mdb");
  dir.file("sous/dossier.mdb");
  fs::create_directory(dir.path() / "rep.accdb");  // a folder, not a file
  std::vector<std::string> names;
  for (const auto& p : cli::list_bases(dir.path())) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"achats.accdb", "Budget.Accdb", "Clients.MDB", "Compta.MDE", "outil.accde",
                                             "system.mdw"}));
}

class ScanCommand : public ::testing::Test {
 protected:
  TempDir dir;
  FakeExtractor extractor;
  std::unique_ptr<CaptureConsole> console = std::make_unique<CaptureConsole>();
  fs::path input = dir.path() / "bases";
  fs::path output = dir.path() / "out" / "audit.twproj";

  void SetUp() override { fs::create_directories(input); }
  void TearDown() override { cli::set_viewer_opener(nullptr); }

  int run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--project", "Audit 2026", "--input", input.string(), "--output", output.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli::scan_command(args, *console, extractor);
  }
  std::vector<std::string> q(const std::string& sql) { return rows(sql::Db(output.string(), false, true), sql); }
  // A database whose file disappears during its extraction: the source row fails.
  void vanishing(const std::string& name) {
    auto path = dir.file("bases/" + name);
    extractor.dbs[name].schema = [path] {
      fs::remove(path);
      return empty_schema_result();
    };
  }
};

TEST_F(ScanCommand, ScansEveryDatabaseAndKeepsOneRunRecord) {
  dir.file("bases/Base1.accdb", std::string(157286, 'x'));  // 0.15 Mo
  dir.file("bases/base2.mdb", "1234");
  extractor.dbs["Base1.accdb"] = {rich_schema, rich_com};
  ASSERT_EQ(run({"--client", "ACME", "--timeout", "7.5"}), 0);

  const std::string out = console->out_text();
  EXPECT_EQ(out.substr(0, out.find("\n=== Base1.accdb ===")),
            "Projet : Audit 2026\n"
            "Client : ACME\n"
            "Bases trouvées : 2\n"
            "  - Base1.accdb (0.1 Mo)\n"
            "  - base2.mdb (0.0 Mo)\n");
  EXPECT_EQ(out.substr(out.find("\n=== Récapitulatif ===")),
            "\n=== Récapitulatif ===\n"
            "  tables_total         : 3\n"
            "  tables_local         : 2\n"
            "  tables_linked_odbc   : 1\n"
            "  tables_linked_accdb  : 0\n"
            "  tables_linked_other  : 0\n"
            "  queries              : 3\n"
            "  forms                : 3\n"
            "  reports              : 1\n"
            "  macros               : 2\n"
            "  modules              : 1\n"
            "  relations            : 2\n"
            "  implicit_relations   : 1\n"
            "  errors               : 2\n"
            "  phase_failures       : 0\n"
            "\n"
            ".twproj écrit : " + output.string() + "\n");
  EXPECT_EQ(console->err_text(), "");

  EXPECT_EQ(q("SELECT name, client, tarnwick_version FROM project"),
            (std::vector<std::string>{"Audit 2026 | ACME | 0.0.2"}));
  EXPECT_EQ(q("SELECT display_name, scan_status FROM sources ORDER BY id"),
            (std::vector<std::string>{"Base1 | partial", "base2 | ok"}));
  EXPECT_EQ(q("SELECT status, sources_count, details, ended_at IS NOT NULL FROM runs"),
            (std::vector<std::string>{
                "ok | 2 | {\"totals\": {\"tables_total\": 3, \"tables_local\": 2, \"tables_linked_odbc\": 1, "
                "\"tables_linked_accdb\": 0, \"tables_linked_other\": 0, \"queries\": 3, \"forms\": 3, "
                "\"reports\": 1, \"macros\": 2, \"modules\": 1, \"relations\": 2, \"implicit_relations\": 1, "
                "\"errors\": 2, \"phase_failures\": 0}} | 1"}));
  ASSERT_EQ(extractor.com_calls.size(), 2u);
  EXPECT_EQ(extractor.com_calls[0].second, 7.5);
}

TEST_F(ScanCommand, RunStatusFollowsFailedDatabasesAndExitStaysZero) {
  struct Case {
    std::vector<std::string> vanish, fine;
    const char* status;
  };
  const std::vector<Case> cases{
      {{"a.mdb"}, {"b.mdb"}, "partial"},
      {{"a.mdb", "b.mdb"}, {}, "failed"},
  };
  for (const auto& c : cases) {
    fs::remove_all(input);
    fs::create_directories(input);
    console = std::make_unique<CaptureConsole>();
    for (const auto& n : c.vanish) vanishing(n);
    for (const auto& n : c.fine) dir.file("bases/" + n);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(q("SELECT status, sources_count FROM runs"),
              (std::vector<std::string>{std::string(c.status) + " | 2"}));
    EXPECT_NE(console->err_text().find("ERREUR sur a.mdb : "), std::string::npos);
  }
  // Every database failed: no totals, the recap lists none.
  EXPECT_EQ(q("SELECT details FROM runs"), (std::vector<std::string>{"{\"totals\": {}}"}));
  EXPECT_NE(console->out_text().find("=== Récapitulatif ===\n\n.twproj écrit : "), std::string::npos);
}

TEST_F(ScanCommand, ReplacesAnExistingProjectFile) {
  dir.file("bases/a.mdb");
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(q("SELECT count(*) FROM sources"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(q("SELECT count(*) FROM runs"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(q("SELECT ifnull(client, 'NULL') FROM project"), (std::vector<std::string>{"NULL"}));
}

TEST_F(ScanCommand, OnlyAProjectIsReplacedUnlessForced) {
  dir.file("bases/a.mdb");
  fs::create_directories(output.parent_path());
  struct Case {
    const char* label;
    std::string content;  // of the file already at the output path
    std::vector<std::string> extra;
    int status;
  } cases[] = {
      {"a Word document", "PK\3\4word/document.xml", {}, 2},
      {"an SQLite file of another program", "", {}, 2},
      {"a Word document, forced", "PK\3\4word/document.xml", {"--force"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    console = std::make_unique<CaptureConsole>();
    fs::remove(output);
    if (c.content.empty()) {
      sql::Db db(output.string());
      db.exec("CREATE TABLE notes (texte TEXT)");
    } else {
      std::ofstream(output, std::ios::binary) << c.content;
    }
    const auto size = fs::file_size(output);
    EXPECT_EQ(run(c.extra), c.status);
    if (c.status == 2) {
      EXPECT_EQ(console->err_text(), "ERREUR: " + output.string() +
                                         " existe et n'est pas un projet Tarnwick : il n'est pas remplace (--force pour le remplacer)\n");
      EXPECT_EQ(fs::file_size(output), size);  // untouched
    } else {
      EXPECT_EQ(q("SELECT count(*) FROM sources"), (std::vector<std::string>{"1"}));
    }
  }
}

TEST_F(ScanCommand, TheFinalNameHoldsTheEarlierProjectUntilTheScanEnds) {
  dir.file("bases/a.mdb");
  ASSERT_EQ(run({"--client", "Avant"}), 0);
  // While the next scan runs, the file under the output name is still the
  // earlier, complete project, and nothing else sits beside it but the
  // scan's private folder.
  std::vector<std::string> seen;
  size_t beside = 0;
  extractor.dbs["a.mdb"].schema = [&] {
    seen = q("SELECT ifnull(client, 'NULL') || ' ' || (SELECT count(*) FROM sources) FROM project");
    for (const auto& e : fs::directory_iterator(output.parent_path())) beside += e.path() != output;
    return empty_schema_result();
  };
  ASSERT_EQ(run({"--client", "Apres"}), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Avant 1"}));
  EXPECT_EQ(beside, 1u);
  EXPECT_EQ(q("SELECT client FROM project"), (std::vector<std::string>{"Apres"}));
  // Once renamed, no temporary folder is left behind.
  size_t after = 0;
  for (const auto& e : fs::directory_iterator(output.parent_path())) after += e.path() != output;
  EXPECT_EQ(after, 0u);
}

TEST_F(ScanCommand, MissingInputEndsWithStatusTwo) {
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string err;
  };
  const std::vector<Case> cases{
      {"no folder", [&] { fs::remove_all(input); }, "ERREUR: dossier introuvable : " + input.string() + "\n"},
      {"no database", [&] { dir.file("bases/lisezmoi.txt"); },
       "ERREUR: aucune base .mdb/.accdb dans " + input.string() + "\n"},
  };
  for (const auto& c : cases) {
    console = std::make_unique<CaptureConsole>();
    c.prepare();
    EXPECT_EQ(run(), 2) << c.label;
    EXPECT_EQ(console->err_text(), c.err) << c.label;
    EXPECT_FALSE(fs::exists(output)) << c.label;
  }
}

TEST_F(ScanCommand, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases{
      {"--input", "x", "--output", "y"},                                  // --project missing
      {"--project", "P", "--output", "y"},                                // --input missing
      {"--project", "P", "--input", "x", "--output", "y", "--timeout", "vite"},  // not a number
      {"--project", "P", "--input", "x", "--output", "y", "--bavard"},    // unknown option
  };
  for (const auto& args : cases) {
    console = std::make_unique<CaptureConsole>();
    EXPECT_EQ(cli::scan_command(args, *console, extractor), 2);
    const std::string err = console->err_text();
    EXPECT_NE(err.find("--project"), std::string::npos) << err;  // the usage
    EXPECT_NE(err.find("tarnwick-scan: erreur : "), std::string::npos) << err;
    EXPECT_EQ(console->out_text(), "");
  }
}

TEST_F(ScanCommand, OpenReportsAMissingViewerOrHandsTheFileToIt) {
  dir.file("bases/a.mdb");
  // The program registers the real viewer at start-up; without one the scan
  // still ends well and says why nothing opened.
  cli::set_viewer_opener(nullptr);
  ASSERT_EQ(run({"--open"}), 0);
  EXPECT_EQ(console->err_text(), "\n!! Impossible d'ouvrir le viewer : viewer non disponible dans cette version\n");

  fs::path opened;
  cli::set_viewer_opener([&](const fs::path& p) { opened = p; });
  console = std::make_unique<CaptureConsole>();
  ASSERT_EQ(run({"--open"}), 0);
  EXPECT_EQ(opened, output);
  EXPECT_EQ(console->err_text(), "");
}

}  // namespace

namespace {

// One file named on its own is scanned whatever its extension; the
// databases beside it are not.
TEST_F(ScanCommand, OneFileNamedOnItsOwnIsScannedWhateverItsExtension) {
  dir.file("bases/export.dat", "1234");
  dir.file("bases/autre.mdb", "1234");
  input = input / "export.dat";
  ASSERT_EQ(run(), 0);
  EXPECT_NE(console->out_text().find("Bases trouvées : 1\n  - export.dat (0.0 Mo)\n"), std::string::npos);
  EXPECT_EQ(q("SELECT display_name, original_path FROM sources"),
            (std::vector<std::string>{"export | " + input.string()}));
}

}  // namespace
