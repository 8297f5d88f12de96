#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/pptx_migration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tarnwick/export/pptx_drawing.hpp"
#include "tarnwick/export/report_charts.hpp"
#include "tarnwick/migration/store.hpp"

namespace tarnwick::reports::pptx {

namespace {

constexpr size_t TOP_RULES = 6, MAX_BARS = 12;
constexpr std::string_view BLOCKING_RED = "CC0000";

std::string hours_text(double h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f h", h);
  return buf;
}

}  // namespace

MigrationFigures read_migration_figures(const sql::Db& db) {
  MigrationFigures m;
  m.trial = pgtrial::read_trial_figures(db, 0);
  m.target = migration::assessed_target(db);
  m.present = !m.target.empty() || m.trial.present;
  if (m.trial.present) {
    m.trial_chart = trial_results(db);
    m.trial_columns = trial_columns(db);
  }
  if (m.target.empty()) return m;
  m.blockers = blockers_by_category(db, m.target);
  const migration::EffortModel model;
  const auto s = migration::read_summary(db, m.target, model, 0);
  m.hours = s.hours;
  m.objects = s.objects;
  m.issues = s.issues;
  for (const auto& [sev, n] : s.by_severity)
    if (sev == "bloquant") m.blocking = n;
  // The heaviest databases; the others are told under the chart (a summed
  // bar would dwarf the rest).
  auto dbs = s.databases;
  std::stable_sort(dbs.begin(), dbs.end(), [](const auto& a, const auto& b) { return a.hours > b.hours; });
  for (const auto& g : dbs) m.grades.push_back(g.grade);
  for (size_t i = 0; i < dbs.size(); ++i) {
    if (i < MAX_BARS) {
      m.hours_by_database.emplace_back(dbs[i].name, std::llround(dbs[i].hours));
    } else {
      ++m.other_databases;
      m.other_hours += dbs[i].hours;
    }
  }
  for (const auto& r : s.rules)
    if (r.severity == "bloquant" && m.top_blocking.size() < TOP_RULES) m.top_blocking.emplace_back(accented(r.title), r.issues);
  for (const auto& x : s.scenarios) {
    std::string low = hours_text(x.low);
    low.resize(low.size() - 2);  // "96 à 180 h"
    m.scenarios.push_back(accented(x.label) + " : " + hours_text(x.hours) + " (" + low + " à " + hours_text(x.high) + ")");
  }
  return m;
}

namespace {

// The trial's figures in a band under the assessment (or alone).
void trial_band(Slide& s, const pgtrial::TrialFigures& t, double top) {
  auto of = [](long long done, long long all) { return std::to_string(done) + "/" + std::to_string(all); };
  s.textbox(inches(0.6), inches(top), inches(8.8), inches(0.3),
            "Essai sur PostgreSQL du " + t.run_at.substr(0, 10) + " :", {11, true, DARK_TEXT});
  std::string line = of(t.tables_created, t.tables) + " tables créées, ";
  line += t.copies > 0 ? of(t.copies_equal, t.copies) + " aux lignes égales, " : "données non copiées, ";
  line += of(t.views_created, t.views) + " requêtes créées comme vues, " + std::to_string(t.failed) + " échecs, " +
          std::to_string(t.left_out) + " laissés de côté";
  s.textbox(inches(0.6), inches(top + 0.3), inches(8.8), inches(0.3), line,
            {11, false, t.failed > 0 ? BLOCKING_RED : SUB_TEXT});
}

}  // namespace

void migration_slide(Deck& deck, const MigrationFigures& m) {
  Slide s;
  const std::string part = deck.next_slide_part();
  s.light_background();
  s.title("Complexité de migration");
  if (m.target.empty()) {
    // The trial alone: its three main figures as cards above its line.
    const auto& t = m.trial;
    auto of = [](long long done, long long all) { return std::to_string(done) + "/" + std::to_string(all); };
    s.kpi_card(0.6, 1.2, of(t.tables_created, t.tables), "Tables créées");
    s.kpi_card(2.8, 1.2, t.copies > 0 ? of(t.copies_equal, t.copies) : "-", "Tables aux lignes égales");
    s.kpi_card(5.0, 1.2, of(t.views_created, t.views), "Requêtes créées comme vues");
    trial_band(s, t, 2.8);
    s.footer_bar();
    deck.add_slide(part, s);
    return;
  }
  // With a trial, the chart and the rules make room for its band.
  const bool trial = m.trial.present;
  // A line per scenario under the figures; the chart and the rules below them.
  for (size_t i = 0; i < m.scenarios.size(); ++i)
    s.textbox(inches(0.6), inches(1.25 + 0.25 * static_cast<double>(i)), inches(8.8), inches(0.25), m.scenarios[i],
              {10, false, DARK_TEXT});
  const double shift = 0.25 * static_cast<double>(m.scenarios.size());
  const double chart_height = (trial ? 2.7 : 3.4) - shift;
  const size_t rules = (trial ? TOP_RULES - 1 : TOP_RULES) - (m.scenarios.empty() ? 0 : 1);
  const std::string target = migration::target_label(m.target);
  s.textbox(inches(0.6), inches(0.95), inches(8.8), inches(0.3),
            "Cible " + target + " : " + std::to_string(m.objects) + " objets, " + std::to_string(m.issues) +
                " points de migration, " + std::to_string(m.blocking) + " bloquants, " + hours_text(m.hours) +
                " estimées",
            {11, false, SUB_TEXT});
  if (!m.hours_by_database.empty())
    s.chart(inches(0.4), inches(1.3 + shift), inches(5.4), inches(chart_height),
            deck.add_chart(part, [&] {
              auto chart = single_series("Heures estimées (h)", m.hours_by_database, "Heures");
              chart.horizontal = true;
              return chart;
            }()));
  if (m.other_databases > 0)
    s.textbox(inches(0.6), inches(1.3 + shift + chart_height - 0.05), inches(5.2), inches(0.25),
              "et " + std::to_string(m.other_databases) + " autres bases (" + hours_text(m.other_hours) + " h)",
              {9, false, SUB_TEXT});
  s.textbox(inches(6.0), inches(1.35 + shift), inches(3.6), inches(0.3), "Règles bloquantes principales :", {11, true, DARK_TEXT});
  if (m.top_blocking.empty())
    s.textbox(inches(6.0), inches(1.75 + shift), inches(3.6), inches(0.3), "Aucun point bloquant", {10, false, SUB_TEXT});
  for (size_t i = 0; i < m.top_blocking.size() && i < rules; ++i) {
    const double top = 1.75 + shift + 0.45 * static_cast<double>(i);
    s.oval(inches(6.05), inches(top + 0.07), inches(0.16), inches(0.16), BLOCKING_RED);
    s.textbox(inches(6.3), inches(top), inches(3.3), inches(0.42),
              m.top_blocking[i].first + " (" + std::to_string(m.top_blocking[i].second) + ")", {10, false, DARK_TEXT});
  }
  if (trial) trial_band(s, m.trial, 4.15);
  s.footer_bar();
  deck.add_slide(part, s);
}

void charts_slides(Deck& deck, const MigrationFigures& m) {
  if (!m.target.empty() && !m.grades.empty()) {
    Slide s;
    const std::string part = deck.next_slide_part();
    s.light_background();
    s.title("Points bloquants et notes");
    s.textbox(inches(0.5), inches(1.0), inches(4.5), inches(0.3), "Points bloquants par catégorie",
              {11, true, DARK_TEXT});
    if (m.blockers)
      s.chart(inches(0.4), inches(1.35), inches(4.6), inches(3.3), deck.add_chart(part, *m.blockers));
    else
      s.textbox(inches(0.5), inches(1.4), inches(4.5), inches(0.3), "Aucun point bloquant", {10, false, SUB_TEXT});
    s.textbox(inches(5.2), inches(1.0), inches(4.4), inches(0.3), "Bases par note de complexité",
              {11, true, DARK_TEXT});
    s.chart(inches(5.1), inches(1.35), inches(4.5), inches(3.3), deck.add_chart(part, grade_distribution(m.grades)));
    s.footer_bar();
    deck.add_slide(part, s);
  }
  if (m.trial_chart) {
    Slide s;
    const std::string part = deck.next_slide_part();
    s.light_background();
    s.title("Essai sur PostgreSQL");
    s.textbox(inches(0.6), inches(1.0), inches(8.8), inches(0.3),
              "Essai du " + m.trial.run_at.substr(0, 10) + " : objets créés, en échec ou laissés de côté par étape",
              {11, false, SUB_TEXT});
    // The compared columns beside the steps, as one column of their own;
    // under both, the routines tried (functions, action queries, the code's
    // action SQL) when there are any.
    const auto& t = m.trial;
    const bool routines = t.functions + t.action_queries + t.code_statements > 0;
    const double width = m.trial_columns ? 6.2 : 8.8, height = routines ? 2.95 : 3.35;
    s.chart(inches(0.6), inches(1.35), inches(width), inches(height), deck.add_chart(part, *m.trial_chart));
    if (m.trial_columns) {
      auto columns = *m.trial_columns;
      columns.horizontal = false;
      s.chart(inches(6.9), inches(1.35), inches(2.7), inches(height), deck.add_chart(part, columns));
    }
    if (routines) {
      auto of = [](long long done, long long all) { return std::to_string(done) + "/" + std::to_string(all); };
      s.textbox(inches(0.6), inches(4.35), inches(9.0), inches(0.35),
                "Fonctions appelées : " + of(t.functions_created, t.functions) +
                    " ; requêtes action essayées : " + of(t.action_queries_tried, t.action_queries) +
                    " ; instructions SQL du code essayées : " + of(t.code_statements_tried, t.code_statements),
                {10, false, DARK_TEXT});
    }
    s.footer_bar();
    deck.add_slide(part, s);
  }
}

}  // namespace tarnwick::reports::pptx
