// The management deck, its XML read back by read_pptx.py (zipfile, and
// openpyxl for the chart's embedded workbook).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/export/pptx_figures.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;
using nlohmann::json;

namespace {

constexpr long long EMU = 914400;

void migrate(const TempProject& p) {
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
}

json read_deck(const std::filesystem::path& file) {
  std::string cmd = "/usr/bin/python3 " TARNWICK_SOURCE_DIR "/tests/export_office/read_pptx.py '" + file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return json::parse(out);
}

// The texts of a slide's text boxes, in drawing order.
std::vector<std::string> texts(const json& slide) {
  std::vector<std::string> out;
  for (const auto& s : slide["shapes"])
    if (s.value("text_box", false)) out.push_back(s["text"]);
  return out;
}

// The shape whose text is `text`.
const json& with_text(const json& slide, const std::string& text) {
  for (const auto& s : slide["shapes"])
    if (s.value("text", "") == text) return s;
  throw std::runtime_error("texte absent : " + text);
}

json box(double x, double y, double w, double h) {
  auto e = [](double in) { return static_cast<long long>(std::llround(in * EMU)); };
  return json::array({e(x), e(y), e(w), e(h)});
}

// A project with two sources, objects of several kinds, three processes,
// lineage rows, descriptions, one synthesis and ten findings.
struct RichProject {
  TempProject p;
  RichProject() {
    auto a = p.source("Ventes");
    auto b = p.source("Achats");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(p.object(a, "table", "T" + std::to_string(i)));
    ids.push_back(p.object(b, "query", "Q1", std::nullopt, "SELECT 1"));
    ids.push_back(p.object(b, "module", "M1", std::nullopt, "Sub A()\nEnd Sub"));
    ids.push_back(p.object(b, "module", "M2", std::nullopt, ""));
    p.object(a, "column", "Id", std::nullopt, std::nullopt, ids[0]);  // in the console's count only
    migrate(p);
    auto db = p.open();
    db.exec(
        "DELETE FROM processes;"
        "INSERT INTO processes (id, name, description, color, display_order) VALUES "
        "(1, 'Facturation', 'Emission des factures', '#2e7d32', 2),"
        "(2, 'Achats', NULL, 'blue', 1),"
        "(3, 'Stocks', '', '#12345', 3);");
    auto id = [&](int i) { return std::to_string(ids[i]); };
    db.exec("INSERT INTO object_processes (object_id, process_id, status) VALUES (" + id(0) + ", 1, 'accepted'), (" +
            id(1) + ", 1, 'accepted'), (" + id(2) + ", 1, 'pending'), (" + id(4) + ", 1, 'accepted'), (" + id(5) +
            ", 1, 'accepted'), (" + id(3) + ", 2, 'rejected'), (" + id(3) + ", 3, 'accepted');");
    db.exec("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (" + id(0) + ", 'input', 'odbc_link', 'x'), (" +
            id(1) + ", 'input', 'odbc_link', 'y'), (" + id(4) + ", 'input', 'sql_read', 'T0'), (" + id(4) +
            ", 'output', 'sql_insert', 'T1'), (" + id(2) + ", 'output', 'sql_update', 'T2'), (" + id(3) +
            ", 'input', 'sql_read', 'T0');");
    db.exec("INSERT INTO object_descriptions (object_id, description) VALUES (" + id(0) + ", 'd'), (" + id(1) +
            ", 'd'), (" + id(3) + ", 'd');");
    const std::string line(100, 'L');
    db.exec("INSERT INTO process_analysis (process_id, flow_md) VALUES (1, '# Flux\n\n  " + line + "  \n## x\n" + line +
            "\n" + line + "\n" + line + "'), (2, '');");
    db.exec(R"(CREATE TABLE findings (id INTEGER PRIMARY KEY AUTOINCREMENT, detector TEXT NOT NULL,
      severity TEXT NOT NULL DEFAULT 'info', object_id INTEGER, object_name TEXT, object_kind TEXT,
      title TEXT NOT NULL, detail TEXT, related_ids TEXT, created_at TEXT DEFAULT (datetime('now'))))");
    // Ten findings: severity rank, then detector, then newest first.
    db.exec(
        "INSERT INTO findings (detector, severity, title, detail, created_at) VALUES "
        "('orphan_object', 'info', 'i-old', '', '2026-01-01 00:00:00'),"
        "('orphan_object', 'info', 'i-new', NULL, '2026-02-01 00:00:00'),"
        "('dead_vba', 'info', 'i-dead', 'x', '2026-01-01 00:00:00'),"
        "('broken_query', 'warning', 'w1', 'wd', '2026-01-01 00:00:00'),"
        "('clone_schema', 'error', 'e-clone', 'ed', '2026-01-01 00:00:00'),"
        "('broken_query', 'error', printf('%.70c', 'T'), printf('%.80c', 'D'), '2026-01-01 00:00:00'),"
        "('broken_query', 'other', 'o1', '', '2026-01-01 00:00:00'),"
        "('dead_vba', 'warning', 'w2', '', '2026-03-01 00:00:00'),"
        "('dead_vba', 'info', 'i-dead2', '', '2026-03-01 00:00:00'),"
        "('clone_schema', 'warning', 'w3', '', '2026-01-01 00:00:00');");
  }
};

}  // namespace

TEST(PptxExport, DeckOfARichProject) {
  RichProject rp;
  CaptureConsole console;
  auto stats = reports::export_pptx(rp.p.path(), rp.p.dir(), true, console);
  ASSERT_TRUE(stats.file_path);
  EXPECT_EQ(*stats.file_path, std::filesystem::absolute(rp.p.dir() / "synthese_test.pptx"));
  // Achats holds only a rejected link: no slide for it.
  EXPECT_EQ(stats.slides_created, 5 + 2);
  EXPECT_EQ(console.out_text(),
            "[pptx] projet : Test\n[pptx] 7 objets, 3 process, 2 sources\n"
            "  + slide P1: Facturation (4 objets)\n  + slide P2: Stocks (1 objets)\n"
            "  + slide Alertes: 2 erreurs, 3 avertissements, 4 infos\n\n[pptx] 7 slides -> " +
                stats.file_path->string() + "\n");

  const json deck = read_deck(*stats.file_path);
  EXPECT_EQ(deck["size"], json::array({9144000, 5143500}));
  const auto& slides = deck["slides"];
  ASSERT_EQ(slides.size(), 7u);
  for (const auto& s : slides) EXPECT_EQ(s["layout"], "blank");

  // Cover: dark background, no logo (none in the assets folder), no footer.
  char date[16];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%d/%m/%Y", std::localtime(&now));
  EXPECT_EQ(texts(slides[0]), (std::vector<std::string>{"Synthèse Audit & Reprise Fonctionnelle", "Test", date}));
  EXPECT_EQ(slides[0]["shapes"][0]["fill"], "0A2463");
  EXPECT_EQ(slides[0]["shapes"].size(), 4u);
  const auto& subtitle = with_text(slides[0], "Synthèse Audit & Reprise Fonctionnelle");
  EXPECT_EQ(subtitle["box"], box(0.5, 3.0, 9, 0.7));
  EXPECT_EQ(subtitle["font"], json::parse(R"([24.0, true, "FFFFFF", "Calibri"])"));
  EXPECT_EQ(subtitle["align"], "ctr");

  // Overview: eight cards; the column is no object of its own: 3 descriptions for 6 objects is 50%.
  EXPECT_EQ(texts(slides[1]), (std::vector<std::string>{
                                  "Vue d'ensemble du projet", "6", "Objets Access", "2", "Bases de données", "2",
                                  "Process métier", "3", "Descriptions IA", "4", "Entrées détectées", "2",
                                  "Sorties détectées", "2", "Synthèses IA", "50%", "Couverture IA", "Projet : Test",
                                  "Tarnwick AI - Brackenfield Consulting"}));
  const auto& shapes = slides[1]["shapes"];
  EXPECT_EQ(shapes[0]["box"], json::array({0, 0, 9144000, 5143500}));
  EXPECT_EQ(shapes[0]["fill"], "F0F2F5");
  EXPECT_EQ(shapes[1]["font"], json::parse(R"([28.0, true, "0A2463", "Calibri"])"));
  EXPECT_EQ(shapes[2]["box"], box(0.6, 0.95, 2.5, 0.04));  // title underline
  EXPECT_EQ(shapes[2]["fill"], "1E88E5");
  // Second card of the second row: card, value, label.
  EXPECT_EQ(shapes[3 + 15]["box"], box(2.7, 2.8, 2.0, 1.2));
  EXPECT_EQ(shapes[3 + 15]["fill"], "FFFFFF");
  EXPECT_EQ(shapes[3 + 15]["line"], nullptr);
  EXPECT_EQ(shapes[3 + 16]["box"], box(2.8, 2.9, 1.8, 0.6));
  EXPECT_EQ(shapes[3 + 16]["font"], json::parse(R"([28.0, true, "1E88E5", "Calibri"])"));
  EXPECT_EQ(shapes[3 + 17]["box"], box(2.8, 3.5, 1.8, 0.4));
  EXPECT_EQ(shapes[3 + 17]["font"], json::parse(R"([10.0, false, "666666", "Calibri"])"));
  const auto& footer_bar = shapes[shapes.size() - 2];
  EXPECT_EQ(footer_bar["box"], json::array({0, 5143500 - 320040, 9144000, 320040}));
  EXPECT_EQ(shapes.back()["box"], json::array({457200, 5143500 - 320040 + 45720, 9144000 - 914400, 228600}));

  // Distribution: kinds in their order, zero kinds left out, columns never.
  const auto& frame = slides[2]["shapes"][3];
  ASSERT_EQ(frame["kind"], "graphicFrame");
  EXPECT_EQ(frame["box"], box(0.6, 1.3, 8.5, 3.5));
  EXPECT_EQ(frame["chart"], json::parse(R"({"bar_dir": "col", "grouping": "clustered", "series": ["Nombre"],
      "categories": ["Tables", "Requêtes", "Modules VBA"], "values": [3.0, 1.0, 2.0], "fill": "0A2463",
      "gap_width": "80", "legend": false, "gridlines": "DDDDDD", "cat_gridlines": false,
      "workbook": [[null, "Nombre"], ["Tables", 3], ["Requêtes", 1], ["Modules VBA", 2]]})"));

  // Process slides in display order, those with objects only; invalid colours fall back to ACCENT.
  const auto& fact = slides[3];
  EXPECT_EQ(fact["shapes"][1]["fill"], "2E7D32");
  EXPECT_EQ(with_text(fact, "P1")["font"], json::parse(R"([14.0, true, "2E7D32", "Calibri"])"));
  const std::string summary = std::string(100, 'L') + " " + std::string(100, 'L') + " " + std::string(45, 'L') + "...";
  EXPECT_EQ(texts(fact), (std::vector<std::string>{"P1", "Facturation", "Emission des factures", "4",
                                                   "Objets rattachés", "3", "Entrées", "1", "Sorties", "3",
                                                   "Mécanismes I/O", "Composition : 2 tables, 2 modules VBA",
                                                   "Synthèse IA du flux :", summary, "Tarnwick AI | Test (1/2)"}));
  const auto& stocks = slides[4];
  EXPECT_EQ(stocks["shapes"][1]["fill"], "1E88E5");
  EXPECT_EQ(stocks["shapes"][1]["box"], json::array({0, 0, 109728, 5143500}));
  EXPECT_EQ(texts(stocks), (std::vector<std::string>{"P2", "Stocks", "1", "Objets rattachés", "1", "Entrées", "0",
                                                     "Sorties", "1", "Mécanismes I/O", "Composition : 1 requêtes",
                                                     "Tarnwick AI | Test (2/2)"}));
  EXPECT_EQ(with_text(fact, "4")["font"][2], "0A2463");
  EXPECT_EQ(with_text(fact, "3")["font"][2], "2E7D32");
  EXPECT_EQ(with_text(fact, "1")["font"][2], "E65C00");
  const auto& frame_rect = fact["shapes"][fact["shapes"].size() - 4];
  EXPECT_EQ(frame_rect["box"], box(0.6, 3.65, 8.5, 1.2));
  EXPECT_EQ(frame_rect["line"], json::parse(R"(["DDDDDD", "6350"])"));
  EXPECT_EQ(with_text(fact, summary)["box"], box(0.75, 3.7, 8.2, 1.0));
  // Alerts: the first five findings in order (what fits above the footer
  // bar), badge colours by severity, the rest told in one line.
  const auto& alerts = slides[5];
  std::vector<std::string> lines;
  std::vector<std::string> badges;
  for (const auto& s : alerts["shapes"]) {
    if (s["prst"] == "ellipse") {
      badges.push_back(s["fill"]);
      EXPECT_EQ(s["box"], box(0.7, 3.2 + 0.36 * (badges.size() - 1) + 0.05, 0.2, 0.2));
    }
  }
  const auto alert_texts = texts(alerts);
  ASSERT_EQ(alert_texts.size(), 15u);
  EXPECT_EQ(alert_texts[7], "Alertes prioritaires :");
  for (size_t i = 8; i < 13; ++i) lines.push_back(alert_texts[i]);
  EXPECT_EQ(alert_texts[1], "2");
  EXPECT_EQ(alert_texts[3], "3");
  EXPECT_EQ(alert_texts[5], "4");
  // A text without a blank is cut at the limit; "…" marks every cut.
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(60, 'T') + "\u2026 - " + std::string(50, 'D') + "\u2026",
                                             "e-clone - ed", "w1 - wd", "w3", "w2"}));
  EXPECT_EQ(alert_texts[13], "et 5 autres (liste complète dans le classeur)");
  EXPECT_EQ(badges, (std::vector<std::string>{"CC0000", "CC0000", "FF9900", "FF9900", "FF9900"}));

  // Every shape within its slide; on slides with a footer bar, every other
  // shape but a full-height band ends above it.
  const long long footer_top = 5143500 - 320040;
  for (size_t i = 0; i < slides.size(); ++i) {
    const auto& shapes = slides[i]["shapes"];
    const bool footer = shapes.size() >= 2 && shapes[shapes.size() - 2]["box"] ==
                                                  json::array({0, footer_top, 9144000, 320040});
    for (size_t k = 0; k < shapes.size(); ++k) {
      const auto b = shapes[k]["box"].get<std::vector<long long>>();
      SCOPED_TRACE("slide " + std::to_string(i + 1) + " shape " + std::to_string(k));
      EXPECT_TRUE(b[0] >= 0 && b[1] >= 0 && b[0] + b[2] <= 9144000 && b[1] + b[3] <= 5143500);
      const bool full_height = b[3] == 5143500;  // the process slides' colour band
      if (footer && k >= 1 && k + 2 < shapes.size() && !full_height) EXPECT_LE(b[1] + b[3], footer_top);
    }
  }

  // Closing slide.
  EXPECT_EQ(texts(slides[6]),
            (std::vector<std::string>{"Prochaines étapes", "1.  Validation des process métier avec les référents",
                                      "2.  Revue détaillée des dossiers Word par process",
                                      "3.  Identification des règles métier critiques à reprendre",
                                      "4.  Spécification de la cible : choix technologique et architecture",
                                      "5.  Plan de reprise et calendrier de migration", "Test | 6 objets | 2 process"}));
  EXPECT_EQ(with_text(slides[6], "5.  Plan de reprise et calendrier de migration")["box"], box(1.2, 3.8, 7.5, 0.35));
}

TEST(PptxExport, EmptyProjectWithoutFindingsOrAnalysisTables) {
  TempProject p;  // never migrated: no processes table
  NullConsole quiet;
  EXPECT_THROW(reports::export_pptx(p.path(), std::nullopt, false, quiet), std::exception);

  p.open().exec("CREATE TABLE processes (id INTEGER PRIMARY KEY, name TEXT, description TEXT, color TEXT, "
                "display_order INTEGER); CREATE TABLE object_processes (object_id INTEGER, process_id INTEGER, "
                "status TEXT); INSERT INTO processes (name) VALUES ('Seul'); UPDATE project SET name = 'Audit Ventes 2'");
  auto without_objects = reports::export_pptx(p.path(), p.dir() / "sans", false, quiet);
  EXPECT_EQ(without_objects.slides_created, 4);  // 'Seul' holds no object: no slide
  p.open().exec("INSERT INTO object_processes VALUES (" + std::to_string(p.object(p.source("S"), "table", "T")) +
                ", 1, 'accepted')");
  auto stats = reports::export_pptx(p.path(), std::nullopt, false, quiet);
  EXPECT_EQ(*stats.file_path, std::filesystem::absolute(p.dir() / "exports" / "pptx" / "synthese_audit_ventes_2.pptx"));
  EXPECT_EQ(stats.slides_created, 4 + 1);
  const json deck = read_deck(*stats.file_path);
  ASSERT_EQ(deck["slides"].size(), 5u);
  EXPECT_EQ(texts(deck["slides"][1])[15], "0%");
  const json bare = read_deck(*without_objects.file_path);
  EXPECT_EQ(bare["slides"][2]["shapes"].size(), 5u);  // no object: no chart
  for (const auto& s : bare["slides"][2]["shapes"]) EXPECT_EQ(s["kind"], "sp");
  EXPECT_EQ(deck["slides"][3]["shapes"][1]["fill"], "4A90E2");  // absent colour
}

TEST(PptxExport, ProjectNameFallsBackToTheFileName) {
  TempProject p;
  migrate(p);
  p.open().exec("DROP TABLE project");
  NullConsole quiet;
  auto stats = reports::export_pptx(p.path(), p.dir() / "o", false, quiet);
  EXPECT_EQ(stats.file_path->filename(), "synthese_projet.pptx");
  EXPECT_EQ(texts(read_deck(*stats.file_path)["slides"][0])[1], "projet");

  try {
    reports::export_pptx(p.dir() / "nope.twproj", p.dir() / "never", false, quiet);
    FAIL();
  } catch (const reports::ProjectFileNotFound& e) {
    EXPECT_EQ(std::string(e.what()), ".twproj introuvable : " + (p.dir() / "nope.twproj").string());
  }
  EXPECT_FALSE(std::filesystem::exists(p.dir() / "never"));
}

TEST(PptxExport, CoverLogoFromTheAssetsFolder) {
  TempProject p;
  migrate(p);
  // Program root two levels below the folder that holds assets/.
  const auto root = p.dir() / "a" / "b" / "home";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(p.dir() / "a" / "assets");
  const char* old = std::getenv("TARNWICK_HOME");
  std::string saved = old ? old : "";
  setenv("TARNWICK_HOME", root.c_str(), 1);
  EXPECT_EQ(reports::cover_logo_path(), p.dir() / "a" / "assets" / "logo_dark_bg.png");

  // A 200 x 50 PNG header is enough for the picture's size.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\xc8\0\0\0\x32\x08\x06\0\0\0", 29);
  png += std::string(4, '\0');
  std::ofstream(reports::cover_logo_path(), std::ios::binary) << png;
  NullConsole quiet;
  auto deck = read_deck(*reports::export_pptx(p.path(), p.dir(), false, quiet).file_path);
  const auto& pic = deck["slides"][0]["shapes"][1];
  EXPECT_EQ(pic["kind"], "pic");
  EXPECT_EQ(pic["box"], json::array({(9144000 - 5029200) / 2, 731520, 5029200, 1257300}));
  EXPECT_EQ(pic["image"], "ppt/media/image1.png");

  // A logo that is no picture fails the export; the earlier deck stays.
  std::ofstream(reports::cover_logo_path(), std::ios::binary) << "not a picture";
  EXPECT_THROW(reports::export_pptx(p.path(), p.dir(), false, quiet), std::exception);
  EXPECT_EQ(read_deck(p.dir() / "synthese_test.pptx")["slides"][0]["shapes"][1]["kind"], "pic");
  if (old)
    setenv("TARNWICK_HOME", saved.c_str(), 1);
  else
    unsetenv("TARNWICK_HOME");
}

TEST(PptxFigures, FlowSummary) {
  struct Case {
    std::string flow, want;
  };
  const Case cases[] = {
      {"", ""},
      {"# Titre\n\n## Sous-titre\n", ""},
      {"  un  \n#x\n\ndeux\ntrois\nquatre", "un deux trois"},
      {std::string(251, 'a'), std::string(247, 'a') + "..."},
      {std::string(250, 'a'), std::string(250, 'a')},
      {std::string(125, 'e') + "\xC3\xA9" + std::string(130, 'e'),  // counted in characters
       std::string(125, 'e') + "\xC3\xA9" + std::string(121, 'e') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::pptx::flow_summary(c.flow), c.want) << c.flow;
}
