// The migration parts of the three deliverables: present after an
// assessment (the Word chapter right after the quality alerts, the dossier
// section, the deck slide, the workbook's sheets), absent before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <regex>

#include "lineage/project_fixture.hpp"
#include "tarnwick/export/french_text.hpp"
#include "tarnwick/cli/assess.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/pgtrial/trials.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;

namespace {

// The text of one part of an Office package.
std::string part(const std::filesystem::path& file, const std::string& name) {
  // Stays empty when the pipe can't be opened or unzip finds no such part, since its error text is
  // dropped and its status ignored. Callers can't tell a missing part from an empty one, so known
  // content has to be checked before an absence means anything.
  std::string out;
  // unzip -p writes the content alone to the pipe. The quotes keep the shell from expanding a
  // pattern such as sheet*.xml, so unzip matches it against the names in the package and sends the
  // matching parts one after the other.
  FILE* p = popen(("unzip -p '" + file.string() + "' '" + name + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Asks for slides 1 to 40 without knowing how many there are: a number past the end adds an empty
// string. Text on a slide numbered above 40 would not be seen.
std::string slides(const std::filesystem::path& deck) {
  std::string all;
  for (int i = 1; i <= 40; ++i) all += part(deck, "ppt/slides/slide" + std::to_string(i) + ".xml");
  return all;
}

// One series of a native chart as its part caches it: its name, the
// categories and the values, in order.
struct CachedSeries {
  std::string name;
  std::vector<std::string> categories;
  std::vector<long long> values;
};
using Charts = std::vector<std::vector<CachedSeries>>;  // the series of each chart part

std::vector<std::string> cached_points(const std::string& xml) {
  std::vector<std::string> out;
  static const std::regex v("<c:v>([^<]*)</c:v>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), v); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

Charts charts_of(const std::filesystem::path& file, const std::string& folder) {
  Charts out;
  for (int i = 1; i <= 20; ++i) {
    const std::string xml = part(file, folder + "/charts/chart" + std::to_string(i) + ".xml");
    if (xml.empty()) continue;
    std::vector<CachedSeries> chart;
    for (size_t at = xml.find("<c:ser>"); at != std::string::npos; at = xml.find("<c:ser>", at + 1)) {
      const std::string ser = xml.substr(at, xml.find("</c:ser>", at) - at);
      CachedSeries s;
      const auto tx = ser.substr(0, ser.find("</c:tx>"));
      s.name = cached_points(tx).front();
      s.categories = cached_points(ser.substr(ser.find("<c:cat>"), ser.find("</c:cat>") - ser.find("<c:cat>")));
      for (const auto& x : cached_points(ser.substr(ser.find("<c:val>")))) s.values.push_back(std::stoll(x));
      chart.push_back(std::move(s));
    }
    out.push_back(std::move(chart));
  }
  return out;
}

// The chart whose first series is named `name` (empty when none).
std::vector<CachedSeries> chart_named(const Charts& charts, const std::string& name) {
  for (const auto& c : charts)
    if (!c.empty() && c.front().name == name) return c;
  return {};
}

struct Outputs {
  std::string report, dossier, deck, workbook, sheets;
  Charts report_charts, deck_charts;
};

Outputs export_all(const tarnwick::testing::TempProject& p, const std::string& tag) {
  NullConsole quiet;
  const auto dir = p.dir() / tag;
  exporting::export_report(p.path(), dir, std::nullopt, false, quiet);
  auto dossiers = exporting::export_processes(p.path(), dir, std::nullopt, false, false, quiet);
  auto pptx = reports::export_pptx(p.path(), dir, false, quiet);
  auto xlsx = reports::export_xlsx(p.path(), dir, false, quiet);
  Outputs o;
  o.report = part(dir / "rapport_audit_test.docx", "word/document.xml");
  if (!dossiers.files_written.empty()) o.dossier = part(dossiers.files_written.front(), "word/document.xml");
  o.deck = slides(*pptx.file_path);
  o.workbook = part(*xlsx.file_path, "xl/workbook.xml");
  o.sheets = part(*xlsx.file_path, "xl/worksheets/sheet*.xml");
  o.report_charts = charts_of(dir / "rapport_audit_test.docx", "word");
  o.deck_charts = charts_of(*pptx.file_path, "ppt");
  return o;
}

}  // namespace

TEST(MigrationDeliverables, OnlyWhenAnAssessmentExists) {
  tarnwick::testing::TempProject p;
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
  const auto src = p.source("Compta");
  const auto mod = p.object(src, "module", "Outils", R"({"lines": 1, "vbe_type": 1})",
                            "Private Declare Function GetTickCount Lib \"kernel32\" () As Long\r\n");
  p.object(src, "query", "qX", std::nullopt, "TRANSFORM Count(a) SELECT b FROM t GROUP BY b PIVOT c");
  {
    auto db = p.open();
    db.exec("INSERT INTO object_processes (object_id, process_id, status) VALUES (" + std::to_string(mod) +
            ", 1, 'accepted')");
  }

  const Outputs before = export_all(p, "avant");
  ASSERT_FALSE(before.report.empty());
  ASSERT_FALSE(before.dossier.empty());
  ASSERT_NE(before.deck.find("Répartition des objets"), std::string::npos);
  ASSERT_NE(before.workbook.find("name=\"Alertes\""), std::string::npos);
  EXPECT_EQ(before.report.find("Préparation de la migration"), std::string::npos);
  EXPECT_EQ(before.dossier.find("Préparation de la migration"), std::string::npos);
  EXPECT_EQ(before.deck.find("Complexité de migration"), std::string::npos);
  EXPECT_EQ(before.workbook.find("name=\"Migration\""), std::string::npos);

  CaptureConsole console;
  ASSERT_EQ(cli::assess_command({p.path(), "--quiet"}, console), 0);
  const Outputs after = export_all(p, "apres");
  const size_t alerts = after.report.find("Alertes qualité");
  const size_t chapter = after.report.find("Préparation de la migration");
  const size_t reco = after.report.find("Recommandations");
  ASSERT_NE(chapter, std::string::npos);
  EXPECT_LT(alerts, chapter);
  EXPECT_LT(chapter, reco);
  EXPECT_NE(after.report.find("Declare sans PtrSafe"), std::string::npos);
  EXPECT_NE(after.dossier.find("10. Préparation de la migration"), std::string::npos);
  EXPECT_NE(after.dossier.find("GetTickCount"), std::string::npos);
  EXPECT_NE(after.deck.find("Complexité de migration"), std::string::npos);
  EXPECT_NE(after.workbook.find("name=\"Migration\""), std::string::npos);
  EXPECT_NE(after.workbook.find("name=\"Estimation\""), std::string::npos);
  // The two scenarios as stored: a line each on the slide, a row each in the
  // workbook's sheet, upsizing first.
  ASSERT_NE(after.workbook.find("name=\"Scénarios\""), std::string::npos);
  auto db = p.open();
  auto st = db.prepare("SELECT label, hours, hours_low, hours_high FROM migration_scenarios ORDER BY scenario = 'rewrite'");
  size_t previous_line = 0, previous_row = 0;
  int scenarios = 0;
  while (st.step()) {
    ++scenarios;
    auto h = [](double x, const char* unit) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f%s", x, unit);
      return std::string(buf);
    };
    // The stored label as the documents write it, with its accents.
    const std::string label = reports::accented(st.text(0));
    const std::string line = label + " : " + h(st.real(1), " h") + " (" + h(st.real(2), "") + " à " +
                             h(st.real(3), " h") + ")";
    const size_t at = after.deck.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_GT(at, previous_line) << line;
    previous_line = at;
    const size_t row = after.sheets.find(label);
    ASSERT_NE(row, std::string::npos) << label;
    EXPECT_GT(row, previous_row);
    previous_row = row;
    // Hours, low and high as numbers (to the hundredth) in the label's row.
    const std::string cells = after.sheets.substr(row, after.sheets.find("</row>", row) - row);
    for (double x : {st.real(1), st.real(2), st.real(3)}) {
      char v[64];
      std::snprintf(v, sizeof v, "%.2f", x);
      std::snprintf(v, sizeof v, "<v>%.16G</v>", std::stod(v));
      EXPECT_NE(cells.find(v), std::string::npos) << v << " in " << cells;
    }
  }
  EXPECT_EQ(scenarios, 2);
}

// A stored trial on PostgreSQL adds its figures and the objects not created
// (with the server's message or the reason) to the chapter, the slide and a
// sheet of their own, with or without an assessment beside it.
TEST(MigrationDeliverables, TrialFiguresWhenATrialWasStored) {
  tarnwick::testing::TempProject p;
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
  const auto src = p.source("Compta");
  p.object(src, "query", "qX", std::nullopt, "TRANSFORM Count(a) SELECT b FROM t GROUP BY b PIVOT c");
  p.object(src, "module", "Outils", R"({"lines": 1, "vbe_type": 1})",
           "Private Declare Function GetTickCount Lib \"kernel32\" () As Long\r\n");
  {
    using pgtrial::TrialRow;
    auto row = [](std::string object, std::string step, std::string status, std::string message) {
      return TrialRow{0, "Compta", std::move(object), "\"Compta\".\"" + std::string("x") + "\"", std::move(step),
                      std::move(status), std::move(message), {}, {}, 0.01};
    };
    std::vector<TrialRow> rows = {
        row("Compta", "schema", "ok", ""),
        row("Clients", "table", "ok", ""),
        row("Factures", "table", "ok", ""),
        row("Lignes", "table", "failed", "type inconnu numeric(99,99) refuse"),
        row("Clients", "data", "ok", ""),
        row("Factures", "data", "failed", "nombre de lignes different : 3 lues, 2 dans PostgreSQL"),
        row("qClients", "view", "ok", ""),
        row("qRatio", "view", "failed", "division by zero"),
        row("qX", "view", "left_out", "requete analyse croisee : colonnes connues a l execution seulement"),
    };
    // An action statement of the code, tried: its own sheet.
    TrialRow code = row("modJobs (ligne 2)", "vba_sql", "ok", "essai annule (ROLLBACK) : 8 lignes touchees");
    code.statement = {"CurrentDb.Execute \"DELETE * FROM tblEvents WHERE k = \" & lngK", "DELETE FROM tblEvents WHERE k = $1",
                      "$1 = lngK", "tblEvents", 2, 8};
    rows.push_back(code);
    rows[4].rows_read = rows[4].rows_written = 12;
    // Three copied columns compared, one different.
    for (const char* column : {"Id", "Nom", "Ville"}) {
      pgtrial::ColumnCheck c;
      c.column = column;
      c.equal = std::string(column) != "Ville";
      if (!c.equal) c.difference = "somme differente";
      rows[4].checks.push_back(c);
    }
    rows[5].rows_read = 3;
    rows[5].rows_written = 2;
    auto db = p.open();
    pgtrial::save_trials(db, rows);
  }

  auto expect_trial = [](const Outputs& o) {
    EXPECT_NE(o.report.find("Essai de migration sur PostgreSQL"), std::string::npos);
    EXPECT_NE(o.report.find("2 sur 3 tables créées, 1 sur 2 tables chargées avec un nombre de lignes égal, 1 sur 3 "
                            "requêtes SELECT créées comme vues"),
              std::string::npos);
    EXPECT_NE(o.report.find("Étapes en échec : 3 ; laissées de côté faute de traduction fidèle : 1."), std::string::npos);
    // The refused ones first, each with the server's message, then the left out one.
    const size_t refused = o.report.find("type inconnu numeric(99,99) refuse");
    const size_t counts = o.report.find("3 lues, 2 dans PostgreSQL");
    const size_t zero = o.report.find("division by zero");
    const size_t left = o.report.find("colonnes connues à l exécution seulement");  // the trial's own reason, accented
    ASSERT_NE(refused, std::string::npos);
    ASSERT_NE(counts, std::string::npos);
    ASSERT_NE(zero, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(refused, counts);
    EXPECT_LT(counts, zero);
    EXPECT_LT(zero, left);
    EXPECT_NE(o.deck.find("Complexité de migration"), std::string::npos);
    EXPECT_NE(o.deck.find("2/3 tables créées, 1/2 aux lignes égales, 1/3 requêtes créées comme vues, 3 échecs, 1 "
                          "laissés de côté"),
              std::string::npos);
    // No shape of any slide (the trial's charts included) leaves its slide.
    static const std::regex box(R"re(<a:off x="(-?\d+)" y="(-?\d+)"/><a:ext cx="(\d+)" cy="(\d+)"/>)re");
    size_t shapes = 0;
    for (auto it = std::sregex_iterator(o.deck.begin(), o.deck.end(), box); it != std::sregex_iterator(); ++it) {
      ++shapes;
      const long long x = std::stoll((*it)[1]), y = std::stoll((*it)[2]), cx = std::stoll((*it)[3]),
                      cy = std::stoll((*it)[4]);
      EXPECT_TRUE(x >= 0 && y >= 0 && x + cx <= 9144000 && y + cy <= 5143500) << it->str();
    }
    EXPECT_GT(shapes, 20u);  // the slides' shapes were read
    EXPECT_NE(o.workbook.find("name=\"Essai PostgreSQL\""), std::string::npos);
    EXPECT_NE(o.sheets.find("Message du serveur ou raison"), std::string::npos);
    EXPECT_NE(o.sheets.find("division by zero"), std::string::npos);
    EXPECT_NE(o.workbook.find("name=\"Essai PostgreSQL SQL\""), std::string::npos);
    EXPECT_NE(o.report.find("instructions SQL action du code essayées : 1 sur 1"), std::string::npos);
    // The trial's slide tells the routines tried under its charts.
    EXPECT_NE(o.deck.find("Fonctions appelées : 0/0 ; requêtes action essayées : 0/0 ; "
                          "instructions SQL du code essayées : 1/1"),
              std::string::npos);
    EXPECT_NE(o.sheets.find("DELETE FROM tblEvents WHERE k = $1"), std::string::npos);
    EXPECT_NE(o.sheets.find("$1 = lngK"), std::string::npos);
  };

  // The trial's chart, the same in the report and the deck: per step, created,
  // failed and left out, stacked.
  auto expect_trial_chart = [](const Charts& charts) {
    const auto chart = chart_named(charts, "Créés");
    ASSERT_EQ(chart.size(), 3u);
    const std::vector<std::string> steps = {"Tables", "Copies de données", "Vues"};
    EXPECT_EQ(chart[0].categories, steps);
    EXPECT_EQ(chart[0].values, (std::vector<long long>{2, 1, 1}));
    EXPECT_EQ(chart[1].name, "En échec");
    EXPECT_EQ(chart[1].values, (std::vector<long long>{1, 1, 1}));
    EXPECT_EQ(chart[2].name, "Laissés de côté");
    EXPECT_EQ(chart[2].values, (std::vector<long long>{0, 0, 1}));
    // The compared columns on a bar of their own.
    const auto columns = chart_named(charts, "Identiques des deux côtés");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].values, std::vector<long long>{2});
    EXPECT_EQ(columns[1].name, "Différentes");
    EXPECT_EQ(columns[1].values, std::vector<long long>{1});
  };
  const Outputs trial_only = export_all(p, "essai");
  expect_trial(trial_only);
  expect_trial_chart(trial_only.report_charts);
  expect_trial_chart(trial_only.deck_charts);
  EXPECT_TRUE(chart_named(trial_only.report_charts, "Points bloquants").empty());
  EXPECT_NE(trial_only.report.find("Préparation de la migration"), std::string::npos);
  EXPECT_EQ(trial_only.report.find("Synthèse par base"), std::string::npos);
  EXPECT_EQ(trial_only.deck.find("Règles bloquantes principales"), std::string::npos);
  EXPECT_EQ(trial_only.workbook.find("name=\"Migration\""), std::string::npos);

  CaptureConsole console;
  ASSERT_EQ(cli::assess_command({p.path(), "--quiet"}, console), 0);
  const Outputs both = export_all(p, "les_deux");
  expect_trial(both);
  expect_trial_chart(both.report_charts);
  // With the assessment: the blocking points by category and the databases by
  // grade, as the stored assessment counts them.
  {
    auto db = p.open();
    auto st = db.prepare("SELECT category, count(*) FROM migration_issues WHERE severity = 'bloquant' GROUP BY 1");
    ASSERT_TRUE(st.step());
    ASSERT_EQ(st.text(0), "vba");  // the Declare without PtrSafe, alone
    const long long vba_blockers = st.int64(1);
    ASSERT_FALSE(st.step());
    for (const Charts* charts : {&both.report_charts, &both.deck_charts}) {
      const auto blockers = chart_named(*charts, "Points bloquants");
      ASSERT_EQ(blockers.size(), 1u);
      EXPECT_EQ(blockers[0].categories, std::vector<std::string>{"VBA"});
      EXPECT_EQ(blockers[0].values, std::vector<long long>{vba_blockers});
      const auto grades = chart_named(*charts, "Bases");
      ASSERT_EQ(grades.size(), 1u);
      EXPECT_EQ(grades[0].categories, (std::vector<std::string>{"Note 1", "Note 2", "Note 3", "Note 4", "Note 5"}));
      ASSERT_EQ(grades[0].values.size(), 5u);
      EXPECT_EQ(std::accumulate(grades[0].values.begin(), grades[0].values.end(), 0LL), 1);  // one database
    }
  }
  const size_t synthesis = both.report.find("Synthèse par base");
  ASSERT_NE(synthesis, std::string::npos);
  EXPECT_LT(synthesis, both.report.find("Essai de migration sur PostgreSQL"));
  EXPECT_NE(both.deck.find("Règles bloquantes principales"), std::string::npos);
  EXPECT_NE(both.workbook.find("name=\"Migration\""), std::string::npos);

  // More steps not created than the chapter lists: the rest are counted and
  // sent to the workbook, which holds them all.
  {
    std::vector<pgtrial::TrialRow> rows;
    for (int i = 0; i < 45; ++i)
      rows.push_back({0, "Compta", "q" + std::to_string(i), "", "view", "left_out", "raison " + std::to_string(i) + " ;", {}, {}, 0});
    auto db = p.open();
    pgtrial::save_trials(db, rows);
  }
  const Outputs many = export_all(p, "nombreux");
  EXPECT_NE(many.report.find("... et 5 autres (classeur, feuille Essai PostgreSQL)"), std::string::npos);
  EXPECT_NE(many.sheets.find("raison 44 ;"), std::string::npos);
}

// The value checks of a trial: the report's "x sur y colonnes identiques" and
// each difference with its figures; the workbook's sheet with a row per
// column, the differing ones first, counts and numbers' figures as numbers,
// a text's figures (even digits) and the digests as text.
TEST(MigrationDeliverables, ValueChecksInTheReportAndTheWorkbook) {
  tarnwick::testing::TempProject p;
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
  p.source("Compta");
  {
    using pgtrial::CheckKind;
    using pgtrial::ColumnCheck;
    using pgtrial::ColumnStats;
    pgtrial::TrialRow data{0, "Compta", "Clients", "\"Compta\".\"Clients\"", "data", "failed",
                           "2 colonnes identiques sur 3 ; Montant : maximum Access 12.5, PostgreSQL 12.4", 4, 4, 0.1, {}};
    const ColumnStats id{4, 0, "1", "4", "10", "30"};
    const ColumnStats code{3, 1, "00123", "99", "", "123456789012345678901"};
    const ColumnStats amount_access{4, 0, "-0.5", "12.5", "20.75", "555"}, amount_server{4, 0, "-0.5", "12.4", "20.65", "554"};
    data.checks = {ColumnCheck{"ID", CheckKind::integer, id, id, true, ""},
                   ColumnCheck{"Code", CheckKind::text, code, code, true, ""},
                   ColumnCheck{"Montant", CheckKind::exact, amount_access, amount_server, false,
                               "maximum Access 12.5, PostgreSQL 12.4"}};
    auto db = p.open();
    pgtrial::save_trials(db, {data});
  }
  const Outputs o = export_all(p, "valeurs");
  EXPECT_NE(o.report.find("Vérification des valeurs"), std::string::npos);
  EXPECT_NE(o.report.find("2 sur 3 colonnes identiques"), std::string::npos);
  const size_t montant = o.report.find(">Montant<");
  ASSERT_NE(montant, std::string::npos);
  EXPECT_NE(o.report.find("maximum Access 12.5, PostgreSQL 12.4", montant), std::string::npos);
  EXPECT_EQ(o.report.find(">Code<"), std::string::npos);  // equal columns are only counted

  EXPECT_NE(o.workbook.find("name=\"Vérification des valeurs\""), std::string::npos);
  const size_t sheet = o.sheets.find("Empreinte PostgreSQL");
  ASSERT_NE(sheet, std::string::npos);
  const std::string rows = o.sheets.substr(sheet);
  // Row 2 is the differing column: its maximum (K) and sum (M) as numbers.
  EXPECT_NE(rows.find("<c r=\"C2\""), std::string::npos);
  const size_t r2 = rows.find("<row r=\"2\""), r3 = rows.find("<row r=\"3\"");
  ASSERT_NE(r2, std::string::npos);
  ASSERT_NE(r3, std::string::npos);
  const std::string second = rows.substr(r2, r3 - r2), rest = rows.substr(r3);
  EXPECT_NE(second.find(">Montant<"), std::string::npos) << second;
  // One cell's XML by its reference.
  auto cell = [&](const std::string& ref) {
    const size_t at = rows.find("<c r=\"" + ref + "\"");
    return at == std::string::npos ? std::string() : rows.substr(at, rows.find("</c>", at) - at);
  };
  EXPECT_EQ(cell("K2").find("inlineStr"), std::string::npos) << cell("K2");
  EXPECT_NE(cell("K2").find("<v>12.5</v>"), std::string::npos) << cell("K2");
  EXPECT_NE(cell("M2").find("<v>20.75</v>"), std::string::npos) << cell("M2");
  EXPECT_NE(second.find(">non<"), std::string::npos);
  // A text's minimum of digits stays text; the 21-digit digest too; counts are numbers.
  EXPECT_NE(rest.find(">00123<"), std::string::npos) << rest;
  EXPECT_NE(rest.find(">123456789012345678901<"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("<v>123</v>"), std::string::npos) << rest;
  EXPECT_NE(cell("E3").find("<v>"), std::string::npos) << cell("E3");
  EXPECT_NE(cell("O2").find("inlineStr"), std::string::npos) << cell("O2");
}
