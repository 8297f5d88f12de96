// The inventory workbook, read back with openpyxl (an independent reader).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;

namespace {

void migrate(const TempProject& p) {
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
}

// openpyxl's view of the workbook (see read_xlsx.py).
nlohmann::json read_back(const std::filesystem::path& file) {
  std::string cmd = "/usr/bin/python3 " TARNWICK_SOURCE_DIR "/tests/export_office/read_xlsx.py '" + file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return nlohmann::json::parse(out);
}

const nlohmann::json& sheet(const nlohmann::json& book, const std::string& name) {
  for (const auto& s : book)
    if (s["name"] == name) return s;
  throw std::runtime_error("onglet absent : " + name);
}

std::vector<std::string> column(const nlohmann::json& s, size_t col) {
  std::vector<std::string> out;
  for (size_t r = 1; r < s["rows"].size(); ++r) out.push_back(s["rows"][r][col].get<std::string>());
  return out;
}

// The stored width of a column set to `w` characters: the spreadsheet keeps
// the cell padding (5 pixels at 7 pixels per character) in the file.
double stored_width(double w) { return static_cast<int>((static_cast<int>(w * 7 + 0.5) + 5) / 7.0 * 256) / 256.0; }

// Characters (code points) of UTF-8 text.
size_t chars(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(XlsxExport, EmptyProjectHasHeaderOnlySheets) {
  TempProject p;
  migrate(p);
  CaptureConsole console;
  auto stats = reports::export_xlsx(p.path(), std::nullopt, true, console);
  ASSERT_TRUE(stats.file_path);
  EXPECT_EQ(*stats.file_path, std::filesystem::absolute(p.dir() / "inventaire_test.xlsx"));
  EXPECT_EQ(stats.sheets_created, 8);
  EXPECT_EQ(stats.total_rows, 0);
  EXPECT_EQ(console.out_text(),
            "  [xlsx] Synthèse: 0 lignes\n  [xlsx] Tables: 0 lignes\n  [xlsx] Requêtes: 0 lignes\n"
            "  [xlsx] Formulaires: 0 lignes\n  [xlsx] États: 0 lignes\n  [xlsx] Macros: 0 lignes\n"
            "  [xlsx] VBA: 0 lignes\n  [xlsx] Alertes: 0 lignes\n\n"
            "[xlsx] 8 onglets, 0 lignes -> " + stats.file_path->string() + "\n");

  auto book = read_back(*stats.file_path);
  struct Want {
    std::string name;
    std::vector<std::string> headers;
    std::string filter;
  };
  const std::vector<Want> want = {
      {"Synthèse",
       {"Base", "Tables", "Requêtes", "Formulaires", "États", "Macros", "Modules VBA", "Total objets",
        "Lignes de VBA", "Lignes de données", "Erreurs", "Avertissements", "Informations"},
       "A1:M1"},
      {"Tables", {"Base", "Nom", "Type", "Nb colonnes", "Source liaison", "Description IA"}, "A1:F1"},
      {"Requêtes", {"Base", "Nom", "SQL (extrait)", "Description IA"}, "A1:D1"},
      {"Formulaires", {"Base", "Nom", "Source des données", "Nb contrôles", "Description IA"}, "A1:E1"},
      {"États", {"Base", "Nom", "Description IA"}, "A1:C1"},
      {"Macros", {"Base", "Nom", "Contenu (extrait)", "Description IA"}, "A1:D1"},
      {"VBA", {"Base", "Module", "Type", "Nb lignes", "Code (extrait)", "Description IA"}, "A1:F1"},
      {"Alertes", {"Détecteur", "Sévérité", "Titre", "Objet", "Type objet", "Détail"}, "A1:F1"},
  };
  ASSERT_EQ(book.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& s = book[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(s["name"], want[i].name);
    ASSERT_EQ(s["rows"].size(), 1u);
    EXPECT_EQ(s["rows"][0].get<std::vector<std::string>>(), want[i].headers);
    EXPECT_EQ(s["filter"], want[i].filter);
    EXPECT_EQ(s["panes"], "A2");
    // Printed landscape, one page wide (the default width of 1 is left out of
    // the file), any number of pages high, the header row repeated.
    EXPECT_EQ(s["print"], nlohmann::json::parse(R"(["landscape", null, 0, true, "$1:$1"])"));
    for (size_t c = 0; c < want[i].headers.size(); ++c) {
      const std::string letter(1, static_cast<char>('A' + c));
      // The header's length, and room to spare for its longest word, which
      // the bold header cannot break.
      const std::string& h = want[i].headers[c];
      size_t word = 0, longest_word = 0;
      for (size_t k = 0; k <= h.size(); ++k) {
        if (k == h.size() || h[k] == ' ') {
          longest_word = std::max(longest_word, word);
          word = 0;
        } else if ((static_cast<unsigned char>(h[k]) & 0xC0) != 0x80) {
          ++word;
        }
      }
      double w = std::max<double>({static_cast<double>(chars(h) + 2), static_cast<double>(longest_word + 5), 10.0});
      EXPECT_DOUBLE_EQ(s["widths"][letter].get<double>(), stored_width(w)) << letter;
      const auto& st = s["styles"][0][c];
      bool ai = want[i].headers[c] == "Description IA";
      EXPECT_EQ(st["font"], nlohmann::json::parse(R"(["Arial", 11.0, true, false, "FFFFFFFF"])"));
      EXPECT_EQ(st["fill"], ai ? "FF6C3483" : "FF1F4E79");
      EXPECT_EQ(st["align"], nlohmann::json::parse(R"(["center", "center", true])"));
      EXPECT_EQ(st["border"], nlohmann::json::parse(R"(["thin", "FFD0D0D0", "thin", "FFD0D0D0"])"));
    }
  }
}

TEST(XlsxExport, ObjectSheetsTakeValuesFromPropertiesAsText) {
  TempProject p;
  auto ventes = p.source("Ventes");
  auto achats = p.source("Achats");
  // Tables: properties as the scan writes them, missing, unreadable, linked.
  auto t_local = p.object(ventes, "table", "Clients", R"({"link_type": "local", "linked": false, "row_count": 120})");
  p.object(ventes, "table", "Bare");
  p.object(ventes, "table", "Broken", "{not json");
  p.object(ventes, "table", "Remote", R"({"link_type": "linked_odbc", "linked": true, "source_kind": "ODBC"})");
  p.object(achats, "table", "Cmd", R"({"link_type": "linked_accdb", "columns_count": 12, "source_db": "C:\\db\\a.accdb"})");
  p.object(ventes, "column", "Id", std::nullopt, std::nullopt, t_local);  // columns are not listed
  p.object(99, "table", "SansSource");                                    // no source row: not listed
  const std::string long_sql = "SELECT " + std::string(4993, 'x');
  p.object(ventes, "query", "qLong", std::nullopt, long_sql);
  p.object(ventes, "query", "qNull");
  p.object(ventes, "form", "frmClients", R"({"record_source": "Clients", "controls_count": 7})", "[]");
  p.object(ventes, "report", "rptVentes");
  p.object(ventes, "macro", "Autoexec", std::nullopt, "RunCode\nFunction: =Go()");
  // The scan writes vbe_type, not type: the type is told by its number.
  p.object(ventes, "module", "modCalc", R"({"lines": 42, "vbe_type": 1})", "Sub Go()\nEnd Sub");
  p.object(ventes, "module", "clsX", R"({"lines": 3.5, "type": "Classe"})", "");
  migrate(p);
  {
    auto db = p.open();
    db.exec("INSERT INTO object_descriptions (object_id, description, model) VALUES (" + std::to_string(t_local) +
            ", 'Référentiel des clients', 'm')");
  }
  auto stats = reports::export_xlsx(p.path(), p.dir() / "out" / "deep", false, *std::make_unique<NullConsole>());
  ASSERT_TRUE(stats.file_path);
  EXPECT_EQ(stats.file_path->parent_path(), std::filesystem::absolute(p.dir() / "out" / "deep"));
  EXPECT_EQ(stats.total_rows, 2 + 5 + 2 + 1 + 1 + 1 + 2);
  auto book = read_back(*stats.file_path);
  using nlohmann::json;

  // One summary row per application, its figures as numbers.
  const auto& summary = sheet(book, "Synthèse");
  EXPECT_EQ(summary["rows"][1], json::parse(R"(["Achats", 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0])"));
  EXPECT_EQ(summary["rows"][2], json::parse(R"(["Ventes", 4, 2, 1, 1, 1, 2, 11, 2, 120, 0, 0, 0])"));
  EXPECT_EQ(summary["formats"][2][9], "#,##0");
  EXPECT_EQ(summary["formats"][2][0], "General");

  // Tables: link types in words, column counts as numbers (the stored count,
  // else the column objects under the table).
  const auto& tables = sheet(book, "Tables");
  EXPECT_EQ(tables["rows"], json::parse(R"J([
      ["Base", "Nom", "Type", "Nb colonnes", "Source liaison", "Description IA"],
      ["Achats", "Cmd", "Liée (Access)", 12, "C:\\db\\a.accdb", ""],
      ["Ventes", "Bare", "Locale", "", "", ""],
      ["Ventes", "Broken", "Locale", "", "", ""],
      ["Ventes", "Clients", "Locale", 1, "", "Référentiel des clients"],
      ["Ventes", "Remote", "Liée (ODBC)", "", "", ""]])J"));
  const auto& queries = sheet(book, "Requêtes");
  EXPECT_EQ(column(queries, 1), (std::vector<std::string>{"qLong", "qNull"}));
  EXPECT_EQ(column(queries, 2), (std::vector<std::string>{long_sql.substr(0, 2000), ""}));
  EXPECT_EQ(sheet(book, "Formulaires")["rows"][1], json::parse(R"(["Ventes", "frmClients", "Clients", 7, ""])"));
  EXPECT_EQ(sheet(book, "Macros")["rows"][1][2], "RunCode\nFunction: =Go()");
  // VBA: the module type in words, the lines of the stored code (the scan's
  // count when no code is stored).
  const auto& vba = sheet(book, "VBA");
  EXPECT_EQ(vba["rows"], json::parse(R"J([
      ["Base", "Module", "Type", "Nb lignes", "Code (extrait)", "Description IA"],
      ["Ventes", "clsX", "Classe", 3.5, "", ""],
      ["Ventes", "modCalc", "Module standard", 2, "Sub Go()\nEnd Sub", ""]])J"));
  // Whole numbers without decimals, others with theirs.
  EXPECT_EQ(vba["formats"][1][3], "#,##0.0#");
  EXPECT_EQ(vba["formats"][2][3], "#,##0");

  // Data styles: every cell of every data row, empty ones included.
  const auto data = nlohmann::json::parse(R"({"font": ["Arial", 10.0, false, false, null], "fill": null,
      "align": [null, "top", true], "border": ["thin", "FFD0D0D0", "thin", "FFD0D0D0"]})");
  auto ai = data;
  ai["font"] = nlohmann::json::parse(R"(["Arial", 10.0, false, true, "FF4A235A"])");
  auto number = data;
  number["align"] = json::parse(R"(["right", "top", true])");
  for (size_t r = 1; r < tables["styles"].size(); ++r)
    for (size_t c = 0; c < 6; ++c) {
      const bool is_number = tables["rows"][r][c].is_number();
      EXPECT_EQ(tables["styles"][r][c], c == 5 ? ai : is_number ? number : data) << r << "," << c;
    }
}

// With the estate's results stored, each database's summary row names its
// family, its role there and the family's disposition with its reasons (the
// accents put back); a project without them keeps its columns.
TEST(XlsxExport, SummaryNamesFamilyRoleAndDisposition) {
  TempProject p;
  const auto master = p.source("Gestion");
  const auto copy = p.source("Gestion_copie");
  const auto version = p.source("Gestion_v1");
  const auto alone = p.source("Paie");
  p.source("SansFamille");
  migrate(p);
  using nlohmann::json;
  auto summary = [&] {
    auto stats = reports::export_xlsx(p.path(), p.dir() / "out", false, *std::make_unique<NullConsole>());
    return sheet(read_back(*stats.file_path), "Synthèse")["rows"];
  };
  EXPECT_EQ(summary()[0].size(), 13u);
  {
    auto db = p.open();
    db.exec("INSERT INTO app_families (id, name, members, master_source_id, disposition, wave, reasons) VALUES "
            "(1, 'Gestion', 3, " + std::to_string(master) + ", 'reecrire', 2, "
            "'[\"2400 lignes VBA, 12 formulaires et etats : interface et code a reconstruire\", "
            "\"3 exemplaires : migrer le maitre seul, retirer les autres\"]'), "
            "(2, 'Paie', 1, " + std::to_string(alone) + ", 'retirer', NULL, '[\"dormante depuis 30 mois\"]')");
    db.exec("INSERT INTO source_families (source_id, family_id, similarity, role, rank, shared, total) VALUES (" +
            std::to_string(master) + ", 1, 1.0, 'master', 1, 4, 4), (" + std::to_string(copy) +
            ", 1, 1.0, 'copy', 2, 4, 4), (" + std::to_string(version) + ", 1, 0.5, 'version', 3, 2, 4), (" +
            std::to_string(alone) + ", 2, 1.0, 'master', 1, 0, 0)");
  }
  const auto rows = summary();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(json(std::vector<json>(rows[0].end() - 4, rows[0].end())),
            json::parse(R"(["Famille", "Rôle", "Disposition", "Raisons"])"));
  const std::string reasons =
      "2400 lignes VBA, 12 formulaires et états : interface et code à reconstruire ; "
      "3 exemplaires : migrer le maître seul, retirer les autres";
  const json want[] = {{"Gestion", "maître", "réécrire (vague 2)", reasons},
                       {"Gestion", "copie", "réécrire (vague 2)", reasons},
                       {"Gestion", "version", "réécrire (vague 2)", reasons},
                       {"Paie", "maître", "retirer", "dormante depuis 30 mois"},
                       {"", "", "", ""}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(rows[i + 1][0].get<std::string>());
    ASSERT_EQ(rows[i + 1].size(), 17u);
    EXPECT_EQ(json(std::vector<json>(rows[i + 1].end() - 4, rows[i + 1].end())), want[i]);
  }
  EXPECT_EQ(rows[5][0], "SansFamille");
}

TEST(XlsxExport, WidthsMeasureHeaderAndFirstFiftyRowsCappedAtSixty) {
  TempProject p;
  auto src = p.source("B");
  // Row order follows names: n00 .. n59. Row 2 has a 300-character text,
  // n59 (sheet row 61) a 40-character one that must not count.
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%02d", i);
    std::string sql = i == 0 ? std::string(300, 'q') : i == 59 ? std::string(40, 'z') : "abc";
    std::string macro = i == 59 ? std::string(40, 'm') : "abc";
    p.object(src, "query", name, std::nullopt, sql);
    p.object(src, "macro", name, std::nullopt, macro);
  }
  migrate(p);
  NullConsole quiet;
  auto book = read_back(*reports::export_xlsx(p.path(), std::nullopt, false, quiet).file_path);
  const auto& q = sheet(book, "Requêtes");
  EXPECT_DOUBLE_EQ(q["widths"]["A"].get<double>(), stored_width(10));  // "Base", "B"
  EXPECT_DOUBLE_EQ(q["widths"]["C"].get<double>(), stored_width(62));  // 300 counts as 60
  EXPECT_DOUBLE_EQ(q["widths"]["D"].get<double>(), stored_width(16));  // header only
  const auto& m = sheet(book, "Macros");
  EXPECT_DOUBLE_EQ(m["widths"]["C"].get<double>(), stored_width(19));  // row 61 ignored
  EXPECT_EQ(reports::_auto_width(3), 10.0);
  EXPECT_EQ(reports::_auto_width(60), 62.0);
}

TEST(XlsxExport, AlertsOrderedBySeverityAndFilled) {
  TempProject p;
  migrate(p);
  {
    auto db = p.open();
    db.exec(R"(CREATE TABLE findings (id INTEGER PRIMARY KEY AUTOINCREMENT, detector TEXT NOT NULL,
      severity TEXT NOT NULL DEFAULT 'info', object_id INTEGER, object_name TEXT, object_kind TEXT,
      title TEXT NOT NULL, detail TEXT, related_ids TEXT, created_at TEXT DEFAULT (datetime('now')));
      INSERT INTO findings (detector, severity, object_name, object_kind, title, detail) VALUES
        ('orphan_object', 'info', 'tX', 'table', 'Table orpheline : tX', 'detail i'),
        ('dead_vba', 'critical', NULL, NULL, 'Autre', NULL),
        ('broken_query', 'warning', 'q1', 'query', 'Requete suspecte : q1', 'detail w'),
        ('clone_schema', 'error', 'a', 'table', 'Clone B', 'detail e'),
        ('broken_query', 'error', 'q0', 'query', 'Requete sans SQL : q0', NULL);)");
  }
  NullConsole quiet;
  auto stats = reports::export_xlsx(p.path(), std::nullopt, false, quiet);
  EXPECT_EQ(stats.total_rows, 5);
  const auto book = read_back(*stats.file_path);
  const auto& s = sheet(book, "Alertes");
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(s["rows"].get<Rows>(), (Rows{
                                       {"Détecteur", "Sévérité", "Titre", "Objet", "Type objet", "Détail"},
                                       {"Requête cassée", "Erreur", "Requête sans SQL : q0", "q0", "Requête", ""},
                                       {"Tables au schéma dupliqué", "Erreur", "Clone B", "a", "Table", "détail e"},
                                       {"Requête cassée", "Avertissement", "Requête suspecte : q1", "q1", "Requête",
                                        "détail w"},
                                       {"Code VBA non appelé", "critical", "Autre", "", "", ""},
                                       {"Objet orphelin", "Information", "Table orpheline : tX", "tX", "Table",
                                        "détail i"},
                                   }));
  const std::vector<nlohmann::json> fills = {"FFF4CCCC", "FFF4CCCC", "FFFFF2CC", nullptr, "FFD9EAD3"};
  for (size_t r = 0; r < fills.size(); ++r)
    for (size_t c = 0; c < 6; ++c) {
      EXPECT_EQ(s["styles"][r + 1][c]["fill"], fills[r]) << r << "," << c;
      EXPECT_EQ(s["styles"][r + 1][c]["font"][0], "Arial");
    }
}

TEST(XlsxExport, FileNameFollowsProjectName) {
  struct Case {
    const char* sql;  // run on the project row before the export
    const char* file;
  };
  const Case cases[] = {
      {"UPDATE project SET name = 'Audit Ventes'", "inventaire_audit_ventes.xlsx"},
      {"DROP TABLE project; CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO project (id) "
       "VALUES (1)",
       "inventaire_export.xlsx"},
      {"UPDATE project SET name = 'Été/2024\\Q1 ..'", "inventaire_été_2024_q1_...xlsx"},
      {"DELETE FROM project", "inventaire_export.xlsx"},
      {"DROP TABLE project", "inventaire_export.xlsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TempProject p;
    migrate(p);
    p.open().exec(c.sql);
    NullConsole quiet;
    auto stats = reports::export_xlsx(p.path(), std::nullopt, false, quiet);
    EXPECT_EQ(stats.file_path->filename(), c.file);
    EXPECT_EQ(stats.file_path->parent_path(), std::filesystem::absolute(p.dir()));
  }
}

TEST(XlsxExport, FailuresRaiseAndKeepThePreviousWorkbook) {
  TempProject p;
  NullConsole quiet;
  try {
    reports::export_xlsx(p.dir() / "absent.twproj", p.dir() / "never", false, quiet);
    FAIL() << "no error";
  } catch (const reports::ProjectFileNotFound& e) {
    EXPECT_EQ(std::string(e.what()), ".twproj introuvable : " + (p.dir() / "absent.twproj").string());
  }
  EXPECT_FALSE(std::filesystem::exists(p.dir() / "never"));

  // Not migrated: no object_descriptions table. An earlier workbook stays.
  const auto previous = p.dir() / "inventaire_test.xlsx";
  std::ofstream(previous) << "earlier";
  EXPECT_THROW(reports::export_xlsx(p.path(), std::nullopt, false, quiet), std::exception);
  std::ifstream in(previous);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "earlier");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(p.dir())) ++files;
  EXPECT_EQ(files, 2u);  // the project and the earlier workbook, no temporary left

  // Once migrated the export replaces it.
  migrate(p);
  reports::export_xlsx(p.path(), std::nullopt, false, quiet);
  EXPECT_EQ(read_back(previous).size(), 8u);
}

TEST(XlsxExport, TextsSpreadsheetsCannotHoldAreMadeSafe) {
  TempProject p;
  auto src = p.source("B");
  // A control character, a broken UTF-8 sequence, and a description longer
  // than a cell may hold.
  p.object(src, "module", "modBin", R"({"lines": 1})", std::string("A\x01" "B\xC3(C\tD"));
  auto id = p.object(src, "report", "rptLong");
  migrate(p);
  p.open().exec("INSERT INTO object_descriptions (object_id, description) VALUES (" + std::to_string(id) +
                ", printf('%.40000c', 'e'))");
  NullConsole quiet;
  auto book = read_back(*reports::export_xlsx(p.path(), std::nullopt, false, quiet).file_path);
  EXPECT_EQ(sheet(book, "VBA")["rows"][1][4], "AB\uFFFD(C\tD");
  EXPECT_EQ(sheet(book, "États")["rows"][1][2].get<std::string>().size(), 32767u);
}
