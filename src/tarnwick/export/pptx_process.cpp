#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/pptx_process.hpp"


#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "tarnwick/common/program_root.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/pptx_figures.hpp"
#include "tarnwick/export/pptx_migration.hpp"
#include "tarnwick/export/pptx_package.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/export/word_sections.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"

namespace tarnwick::reports {
namespace {

using namespace pptx;

constexpr std::string_view INPUT_GREEN = "2E7D32";
constexpr std::string_view OUTPUT_ORANGE = "E65C00";
constexpr std::string_view SEVERITY_ERROR = "CC0000";
constexpr std::string_view SEVERITY_WARNING = "FF9900";
constexpr std::string_view SEVERITY_INFO = "0066CC";
constexpr int TOP_ALERTS = 5;  // what fits between the heading and the footer bar
constexpr double ALERT_STEP = 0.36;  // inches between two alert lines

const char* const NEXT_STEPS[] = {
    "Validation des process métier avec les référents",
    "Revue détaillée des dossiers Word par process",
    "Identification des règles métier critiques à reprendre",
    "Spécification de la cible : choix technologique et architecture",
    "Plan de reprise et calendrier de migration",
};

std::string str(std::int64_t n) { return std::to_string(n); }

// The footer of the content slides: the client's name when known.
std::string footer_text(const DeckFigures& f) {
  std::string text(DEFAULT_FOOTER);
  if (!f.client.empty()) text += " | Client : " + f.client;
  return text;
}

// A process colour as RGB hex: "#" and six hex digits, ACCENT otherwise.
std::string process_color(const std::string& color) {
  static const std::regex hex6("#[0-9a-fA-F]{6}");
  if (std::regex_match(color, hex6)) return to_upper_utf8(color.substr(1));
  return std::string(ACCENT);
}

std::string_view severity_color(std::string_view severity) {
  if (severity == "error") return SEVERITY_ERROR;
  if (severity == "warning") return SEVERITY_WARNING;
  return SEVERITY_INFO;
}

std::string composition(const std::map<std::string, std::int64_t>& by_kind) {
  std::string out;
  for (auto kind : KIND_ORDER) {
    auto it = by_kind.find(std::string(kind));
    if (it == by_kind.end() || it->second <= 0) continue;
    if (!out.empty()) out += ", ";
    out += str(it->second) + " " + kind_label_in_text(kind);
  }
  return out;
}

void cover_slide(Deck& deck, const DeckFigures& f) {
  Slide s;
  const std::string part = deck.next_slide_part();
  s.dark_background();
  const auto logo = cover_logo_path();
  std::error_code ec;
  if (std::filesystem::is_regular_file(logo, ec)) {
    std::ifstream in(logo, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("logo illisible : " + logo.string());
    const std::string data = bytes.str();
    auto info = ooxml::read_image_info(data);
    if (!info || info->width_px == 0) throw std::runtime_error("logo illisible : " + logo.string());
    const Emu w = inches(5.5);
    const Emu h = std::llround(static_cast<double>(info->height_px) * w / info->width_px);
    s.picture((SLIDE_WIDTH - w) / 2, inches(0.8), w, h, deck.add_picture(part, data, *info));
  }
  s.textbox(inches(0.5), inches(3.0), inches(9), inches(0.7), "Synthèse Audit & Reprise Fonctionnelle",
            {24, true, WHITE, Align::center});
  s.textbox(inches(0.5), inches(3.8), inches(9), inches(0.5), f.project_name, {16, false, ACCENT, Align::center});
  if (!f.client.empty())
    s.textbox(inches(0.5), inches(4.05), inches(9), inches(0.4), "Client : " + f.client,
              {12, false, WHITE, Align::center});
  s.textbox(inches(0.5), inches(4.5), inches(9), inches(0.4), today_ddmmyyyy(), {12, false, MID_GREY, Align::center});
  deck.add_slide(part, s);
}

// What the verdict slide shows, read from the stored assessment.
struct VerdictFigures {
  bool present = false;
  std::string target, range;
  double hours = 0.0;
  long long blocking = 0;
  std::vector<exporting::ApplicationVerdict> applications;
  std::vector<std::string> risks;
};

VerdictFigures read_verdict(const sql::Db& db) {
  VerdictFigures v;
  v.target = migration::assessed_target(db);
  if (v.target.empty()) return v;
  const migration::EffortModel model;
  const auto s = migration::read_summary(db, v.target, model, 0);
  v.present = true;
  v.hours = s.hours;
  v.range = exporting::days_range(s.hours);
  for (const auto& [sev, n] : s.by_severity)
    if (sev == "bloquant") v.blocking = n;
  v.applications = exporting::application_verdicts(db, v.target, s);
  for (const auto& r : s.rules)
    if (v.risks.size() < 3) v.risks.push_back(accented(r.title) + " (" + std::to_string(r.objects) + " objets)");
  return v;
}

constexpr size_t VERDICT_LINES = 6;

void verdict_slide(Deck& deck, const DeckFigures& f, const VerdictFigures& v) {
  Slide s;
  s.light_background();
  s.title("Verdict");
  s.textbox(inches(0.6), inches(1.1), inches(8.8), inches(0.5),
            "Cible " + migration::target_label(v.target) + " : " + v.range + " jours-homme pour " +
                std::to_string(v.applications.size()) + " applications, " + std::to_string(v.blocking) +
                " points bloquants à lever.",
            {14, true, COBALT});
  s.textbox(inches(0.6), inches(1.6), inches(5.0), inches(0.3), "Décision par application (jours-homme) :",
            {11, true, DARK_TEXT});
  for (size_t i = 0; i < v.applications.size() && i < VERDICT_LINES; ++i) {
    const auto& a = v.applications[i];
    s.textbox(inches(0.7), inches(1.95 + 0.36 * static_cast<double>(i)), inches(5.0), inches(0.32),
              cut_at_word(a.figures.name, a.members.empty() ? 34 : 26) +
                  (a.members.empty() ? "" : " (+" + std::to_string(a.members.size()) + ")") + " : " +
                  a.verdict.decision + ", " + exporting::days_range(a.figures.hours),
              {10, false, DARK_TEXT});
  }
  if (v.applications.size() > VERDICT_LINES)
    s.textbox(inches(0.7), inches(1.95 + 0.36 * VERDICT_LINES), inches(5.0), inches(0.3),
              "et " + std::to_string(v.applications.size() - VERDICT_LINES) + " autres", {9, false, SUB_TEXT});
  s.textbox(inches(5.9), inches(1.6), inches(3.6), inches(0.3), "Principaux risques :", {11, true, DARK_TEXT});
  for (size_t i = 0; i < v.risks.size(); ++i)
    s.textbox(inches(6.0), inches(1.95 + 0.45 * static_cast<double>(i)), inches(3.5), inches(0.42),
              cut_at_word(v.risks[i], 60), {10, false, DARK_TEXT});
  // The effort of the heaviest applications, as on the report's verdict page.
  const std::string part = deck.next_slide_part();
  std::vector<std::pair<std::string, long long>> points;
  for (size_t i = 0; i < v.applications.size() && i < VERDICT_LINES; ++i)
    points.emplace_back(cut_at_word(v.applications[i].figures.name, 24),
                        static_cast<long long>(std::ceil(v.applications[i].figures.hours / 7.0)));
  if (!points.empty()) {
    auto chart = single_series("Jours-homme (estimation basse)", points, "Jours-homme (estimation basse)");
    chart.horizontal = true;
    chart.font_hundredths = 800;
    s.chart(inches(5.8), inches(3.3), inches(3.9), inches(1.9), deck.add_chart(part, chart));
  }
  s.footer_bar(footer_text(f));
  deck.add_slide(part, s);
}

void roadmap_slide(Deck& deck, const DeckFigures& f, const VerdictFigures& v) {
  const auto waves = exporting::roadmap_waves(v.applications);
  if (waves.empty()) return;
  Slide s;
  const std::string part = deck.next_slide_part();
  s.light_background();
  s.title("Feuille de route");
  std::vector<std::pair<std::string, long long>> points;
  for (size_t i = 0; i < waves.size(); ++i) {
    const auto& w = waves[i];
    std::string names;
    for (size_t k = 0; k < w.members.size() && k < 3; ++k) names += (k ? ", " : "") + w.members[k]->figures.name;
    if (w.members.size() > 3) names += " et " + std::to_string(w.members.size() - 3) + " autres";
    const double top = 1.2 + 0.8 * static_cast<double>(i);
    s.textbox(inches(0.6), inches(top), inches(4.6), inches(0.3),
              w.name + " (" + exporting::days_range(w.hours) + " j-h)", {11, true, COBALT});
    s.textbox(inches(0.6), inches(top + 0.3), inches(4.6), inches(0.45), cut_at_word(names, 80),
              {9, false, DARK_TEXT});
    points.emplace_back(w.short_name, static_cast<long long>(std::ceil(w.hours / 7.0)));
  }
  s.chart(inches(5.4), inches(1.2), inches(4.2), inches(3.4),
          deck.add_chart(part, timeline("Jours-homme (estimation basse)", points, "Jours-homme cumulés")));
  // What enters no wave, by name.
  std::string outside;
  for (const char* decision : {"conserver", "retirer"}) {
    std::vector<std::string> names;
    for (const auto& a : v.applications)
      if (a.verdict.decision == decision) names.push_back(a.figures.name);
    if (names.empty()) continue;
    std::string list;
    for (size_t k = 0; k < names.size() && k < 3; ++k) list += (k ? ", " : "") + names[k];
    if (names.size() > 3) list += " et " + std::to_string(names.size() - 3) + " autres";
    outside += std::string(outside.empty() ? "" : " ; ") + (decision[0] == 'c' ? "conservées : " : "à retirer : ") + list;
  }
  if (!outside.empty())
    s.textbox(inches(0.6), inches(4.45), inches(4.7), inches(0.5), cut_at_word("Hors vagues, " + outside, 120),
              {9, false, SUB_TEXT});
  s.footer_bar(footer_text(f));
  deck.add_slide(part, s);
}

void overview_slide(Deck& deck, const DeckFigures& f) {
  Slide s;
  s.light_background();
  s.title("Vue d'ensemble du projet");
  const double lefts[] = {0.5, 2.7, 4.9, 7.1};
  const std::int64_t coverage =
      f.total_objects > 0
          ? static_cast<std::int64_t>(static_cast<double>(f.descriptions) / static_cast<double>(f.total_objects) * 100.0)
          : 0;
  const std::pair<std::string, const char*> cards[] = {
      {str(f.total_objects), "Objets Access"},   {str(f.sources), "Bases de données"},
      {str(static_cast<std::int64_t>(f.processes.size())), "Process métier"},
      {str(f.descriptions), "Descriptions IA"},  {str(f.inputs), "Entrées détectées"},
      {str(f.outputs), "Sorties détectées"},     {str(f.syntheses), "Synthèses IA"},
      {str(coverage) + "%", "Couverture IA"},
  };
  for (int i = 0; i < 8; ++i) s.kpi_card(lefts[i % 4], i < 4 ? 1.3 : 2.8, cards[i].first, cards[i].second);
  s.textbox(inches(0.6), inches(4.4), inches(8), inches(0.4), "Projet : " + f.project_name, {11, false, SUB_TEXT});
  s.footer_bar(footer_text(f));
  deck.add_slide(deck.next_slide_part(), s);
}

void distribution_slide(Deck& deck, const DeckFigures& f) {
  Slide s;
  const std::string part = deck.next_slide_part();
  s.light_background();
  s.title("Répartition des objets Access");
  std::vector<std::pair<std::string, long long>> points;
  for (auto kind : KIND_ORDER) {
    auto it = f.by_kind.find(std::string(kind));
    if (it != f.by_kind.end() && it->second > 0) points.emplace_back(std::string(kind_label(kind)), it->second);
  }
  if (!points.empty())
    s.chart(inches(0.6), inches(1.3), inches(8.5), inches(3.5), deck.add_column_chart(part, "Nombre", points));
  s.footer_bar(footer_text(f));
  deck.add_slide(part, s);
}

void process_slide(Deck& deck, const DeckFigures& f, const DeckProcess& p, size_t index) {
  Slide s;
  const std::string color = process_color(p.color);
  s.light_background();
  s.rect(0, 0, inches(0.12), SLIDE_HEIGHT, color);
  s.textbox(inches(0.3), inches(0.25), inches(0.8), inches(0.5), "P" + std::to_string(index), {14, true, color});
  s.textbox(inches(1.0), inches(0.2), inches(8), inches(0.6), p.name, {24, true, COBALT});
  if (!p.description.empty())
    s.textbox(inches(1.0), inches(0.75), inches(8), inches(0.4), p.description, {11, false, SUB_TEXT});
  s.kpi_card(0.5, 1.3, str(p.attached), "Objets rattachés", COBALT);
  s.kpi_card(2.7, 1.3, str(p.inputs), "Entrées", INPUT_GREEN);
  s.kpi_card(4.9, 1.3, str(p.outputs), "Sorties", OUTPUT_ORANGE);
  s.kpi_card(7.1, 1.3, str(p.input_mechanisms + p.output_mechanisms), "Mécanismes I/O", ACCENT);
  const std::string comp = composition(p.by_kind);
  if (!comp.empty())
    s.textbox(inches(0.6), inches(2.8), inches(8.5), inches(0.35), "Composition : " + comp, {11, false, DARK_TEXT});
  if (!p.flow_summary.empty()) {
    s.textbox(inches(0.6), inches(3.3), inches(8.5), inches(0.3), "Synthèse IA du flux :", {11, true, ACCENT});
    s.rect(inches(0.6), inches(3.65), inches(8.5), inches(1.2), WHITE, "DDDDDD", 0.5);
    s.textbox(inches(0.75), inches(3.7), inches(8.2), inches(1.0), p.flow_summary, {10, false, DARK_TEXT});
  }
  s.footer_bar("Tarnwick AI | " + f.project_name + " (" + std::to_string(index) + "/" +
               std::to_string(f.processes.size()) + ")");
  deck.add_slide(deck.next_slide_part(), s);
}

void alerts_slide(Deck& deck, const DeckFigures& f) {
  Slide s;
  s.light_background();
  s.title("Alertes qualité détectées");
  s.kpi_card(0.5, 1.3, str(f.errors), "Erreurs", SEVERITY_ERROR);
  s.kpi_card(2.7, 1.3, str(f.warnings), "Avertissements", SEVERITY_WARNING);
  s.kpi_card(4.9, 1.3, str(f.infos), "Informations", SEVERITY_INFO);
  s.textbox(inches(0.6), inches(2.8), inches(8.5), inches(0.3), "Alertes prioritaires :", {11, true, DARK_TEXT});
  for (size_t i = 0; i < f.findings.size() && i < TOP_ALERTS; ++i) {
    const auto& a = f.findings[i];
    const double top = 3.2 + ALERT_STEP * static_cast<double>(i);
    s.oval(inches(0.7), inches(top + 0.05), inches(0.2), inches(0.2), severity_color(a.severity));
    std::string line = cut_at_word(finding_title_text(a.title), 60);
    if (!a.detail.empty()) line += " - " + cut_at_word(finding_detail_text(a.detail), 50);
    s.textbox(inches(1.0), inches(top), inches(7.8), inches(0.32), line, {9, false, DARK_TEXT});
  }
  if (f.findings.size() > static_cast<size_t>(TOP_ALERTS))
    s.textbox(inches(1.0), inches(3.2 + ALERT_STEP * TOP_ALERTS), inches(7.8), inches(0.25),
              "et " + str(static_cast<std::int64_t>(f.findings.size()) - TOP_ALERTS) +
                  " autres (liste complète dans le classeur)",
              {9, false, SUB_TEXT});
  s.footer_bar(footer_text(f));
  deck.add_slide(deck.next_slide_part(), s);
}

void closing_slide(Deck& deck, const DeckFigures& f) {
  Slide s;
  s.dark_background();
  s.textbox(inches(0.5), inches(1.0), inches(9), inches(0.8), "Prochaines étapes", {28, true, WHITE, Align::center});
  for (int i = 0; i < 5; ++i)
    s.textbox(inches(1.2), inches(2.0 + 0.45 * i), inches(7.5), inches(0.35),
              std::to_string(i + 1) + ".  " +
                (i == 1 && f.processes.empty() ? "Revue détaillée des dossiers Word par application" : NEXT_STEPS[i]),
            {14, false, WHITE});
  s.textbox(inches(0.5), inches(4.5), inches(9), inches(0.5),
            f.project_name + " | " + str(f.total_objects) + " objets | " +
                (f.processes.empty() ? str(f.sources) + " bases" : std::to_string(f.processes.size()) + " process"),
            {11, false, MID_GREY, Align::center});
  deck.add_slide(deck.next_slide_part(), s);
}

}  // namespace

std::filesystem::path cover_logo_path() { return asset_path("logo_dark_bg.png"); }

PptxExportStats export_pptx(const std::filesystem::path& twproj_path,
                            const std::optional<std::filesystem::path>& out_dir, bool verbose, Console& console) {
  require_project_file(twproj_path);
  const auto dir = settle_output_dir(out_dir, twproj_path.parent_path() / "exports" / "pptx");

  PptxExportStats stats;
  DeckFigures f;
  MigrationFigures migration;
  VerdictFigures verdict;
  std::string file_name;
  {
    sql::Db db(twproj_path.string(), /*create=*/false, /*readonly=*/true);
    file_name = deliverable_names(db, twproj_path).pptx;
    f = read_deck_figures(db, twproj_path);
    migration = read_migration_figures(db);
    verdict = read_verdict(db);
  }
  // A process without any attached object (a default one never assigned)
  // would only show zeros: it gets no slide.
  const size_t all_processes = f.processes.size();
  std::erase_if(f.processes, [](const DeckProcess& p) { return p.attached == 0; });
  if (verbose) {
    console.out("[pptx] projet : " + f.project_name);
    console.out("[pptx] " + str(f.all_objects) + " objets, " + std::to_string(all_processes) + " process, " +
                str(f.sources) + " sources");
  }

  Deck deck;
  cover_slide(deck, f);
  if (verdict.present) {
    verdict_slide(deck, f, verdict);
    roadmap_slide(deck, f, verdict);
  }
  overview_slide(deck, f);
  distribution_slide(deck, f);
  for (size_t i = 0; i < f.processes.size(); ++i) {
    const auto& p = f.processes[i];
    process_slide(deck, f, p, i + 1);
    if (verbose) console.out("  + slide P" + std::to_string(i + 1) + ": " + p.name + " (" + str(p.attached) + " objets)");
  }
  if (!f.findings.empty()) {
    alerts_slide(deck, f);
    if (verbose)
      console.out("  + slide Alertes: " + str(f.errors) + " erreurs, " + str(f.warnings) + " avertissements, " +
                  str(f.infos) + " infos");
  }
  if (migration.present) {
    migration_slide(deck, migration);
    charts_slides(deck, migration);
    if (verbose)
      console.out("  + slide Complexite de migration (" +
                  (migration.target.empty() ? std::string("essai PostgreSQL") : migration.target) + ")");
  }
  closing_slide(deck, f);
  stats.slides_created = deck.slide_count();

  const auto target = dir / file_name;
  deck.save(target);
  stats.file_path = std::filesystem::absolute(target);
  if (verbose) {
    console.out("");
    console.out("[pptx] " + std::to_string(stats.slides_created) + " slides -> " + stats.file_path->string());
  }
  return stats;
}

}  // namespace tarnwick::reports
