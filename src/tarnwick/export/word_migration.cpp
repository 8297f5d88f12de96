#include "tarnwick/export/word_migration.hpp"

#include <cstdio>
#include <map>

#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/report_charts.hpp"
#include "tarnwick/export/word_common.hpp"
#include "tarnwick/export/word_trial_checks.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/pgtrial/trials.hpp"
#include "tarnwick/profile/project.hpp"

namespace tarnwick::exporting {

namespace {

constexpr size_t OBJECTS_PER_RULE = 15, PROCESS_ROWS = 40, TRIAL_ROWS = 40;

using migration::hours_text;
using migration::target_label;

void add_row(docx::Table& table, const std::vector<std::string>& values, int position) {
  auto cells = table.add_row_cells();
  for (size_t c = 0; c < values.size() && c < cells.size(); ++c) {
    cells[c].paragraph().add_run(values[c], docx::sized(9));
    if (position % 2 == 0) set_cell_shading(cells[c], "#F5F5F5");
  }
}

std::string kind_text(const std::string& kind) {
  if (kind == "table") return "Table";
  if (kind == "query") return "Requête";
  if (kind == "form") return "Formulaire";
  if (kind == "report") return "État";
  if (kind == "macro") return "Macro";
  if (kind == "module") return "Module";
  return kind;
}

// The assessment's part of the chapter: figures, syntheses, blocking points,
// rules and the heaviest objects.
void add_assessment(docx::Document& doc, const sql::Db& db, const std::string& target) {
  const migration::EffortModel model;
  const auto s = migration::read_summary(db, target, model, 15);

  long long blocking = 0;
  for (const auto& [sev, n] : s.by_severity)
    if (sev == "bloquant") blocking = n;
  doc.add_paragraph(
      "Évaluation pour une cible " + target_label(target) + " : " + std::to_string(s.objects) + " objets évalués, " +
      std::to_string(s.issues) + " points de migration dont " + std::to_string(blocking) +
      " bloquants, pour un effort estimé de " + hours_text(s.hours) +
      " heures (réécriture du frontal). L'effort d'un objet additionne une base (type et taille de l'objet) et "
      "l'effort unitaire de chaque règle rencontrée que la réécriture ne traite pas d'elle-même ; une copie "
      "identique d'un objet d'une autre base compte pour une fraction ; la note de complexité va de 1 (simple) à "
      "5 (très lourd) et monte avec les points bloquants.");

  // The two scenarios a migration engineer prices, with their ranges.
  if (!s.scenarios.empty()) {
    doc.add_heading("Deux scénarios", 2);
    auto table = header_grid(doc, {"Scénario", "Heures", "Fourchette", "Hypothèses"});
    table.set_autofit(false);
    table.set_column_width_cm(0, 4.0);
    table.set_column_width_cm(3, 8.0);
    int position = 0;
    for (const auto& x : s.scenarios)
      add_row(table, {reports::accented(x.label), hours_text(x.hours), hours_text(x.low) + " à " + hours_text(x.high), reports::accented(x.assumptions)},
              ++position);
    doc.add_paragraph();
  }

  // One row per database or process: its name, then its figures.
  auto synthesis = [&](const char* heading, const char* first_column,
                       const std::vector<migration::GroupFigures>& groups) {
    doc.add_heading(heading, 2);
    auto table = header_grid(doc, {first_column, "Objets", "Points", "Bloquants", "Heures", "Note"});
    table.set_autofit(false);
    table.set_column_width_cm(0, 6.0);
    int position = 0;
    for (const auto& g : groups)
      add_row(table,
              {g.name, std::to_string(g.objects), std::to_string(g.issues), std::to_string(g.blocking),
               hours_text(g.hours), std::to_string(g.grade)},
              ++position);
    doc.add_paragraph();
  };
  synthesis("Synthèse par base", "Base", s.databases);
  if (!s.databases.empty()) {
    std::vector<int> grades;
    for (const auto& g : s.databases) grades.push_back(g.grade);
    add_native_chart(doc, "Bases par note de complexité (1 simple, 5 très lourd)", reports::grade_distribution(grades),
                     12.0, 5.0);
  }
  if (!s.processes.empty()) synthesis("Synthèse par process", "Process", s.processes);

  doc.add_heading("Points bloquants", 2);
  if (const auto chart = reports::blockers_by_category(db, target))
    add_native_chart(doc, "Points bloquants par catégorie", *chart, 14.0,
                     1.6 + 0.8 * static_cast<double>(chart->categories.size()));
  bool any = false;
  const auto blockers = migration::read_issues(db, target, std::nullopt, "bloquant", 100000);
  std::map<std::string, std::vector<const migration::IssueView*>> by_rule;
  std::vector<std::string> order;
  for (const auto& r : s.rules)
    if (r.severity == "bloquant") order.push_back(r.rule_id);
  for (const auto& i : blockers) by_rule[i.rule_id].push_back(&i);
  for (const auto& rule_id : order) {
    const auto& list = by_rule[rule_id];
    if (list.empty()) continue;
    any = true;
    doc.add_heading(reports::accented(list.front()->title) + " (" + std::to_string(list.size()) + ")", 3);
    doc.add_paragraph().add_run(reports::accented(list.front()->advice), docx::sized(10, colors::DARK_GREY));
    auto table = header_grid(doc, {"Objet", "Base", "Extrait"});
    table.set_autofit(false);
    table.set_column_widths_cm({{0, 4.0}, {1, 3.5}});
    int position = 0;
    for (const auto* i : list) {
      if (static_cast<size_t>(position) == OBJECTS_PER_RULE) {
        add_row(table, {"... et " + std::to_string(list.size() - OBJECTS_PER_RULE) + " autres", "", ""}, ++position);
        break;
      }
      add_row(table, {kind_text(i->kind) + " " + i->object_name, i->database, reports::evidence_text(i->evidence)},
              ++position);
    }
    doc.add_paragraph();
  }
  if (!any) doc.add_paragraph().add_run("Aucun point bloquant.", docx::italic());

  doc.add_heading("Points de migration par règle", 2);
  {
    auto table = header_grid(doc, {"Règle", "Catégorie", "Sévérité", "Points", "Objets", "Heures"});
    table.set_autofit(false);
    table.set_column_width_cm(0, 6.0);
    int position = 0;
    for (const auto& r : s.rules)
      add_row(table,
              {reports::accented(r.title), reports::migration_category_text(r.category), reports::migration_severity_text(r.severity),
               std::to_string(r.issues), std::to_string(r.objects), hours_text(r.hours)},
              ++position);
    doc.add_paragraph();
  }

  doc.add_heading("Objets les plus lourds", 2);
  {
    auto table = header_grid(doc, {"Objet", "Type", "Base", "Heures (base + règles)", "Note"});
    table.set_autofit(false);
    table.set_column_widths_cm({{0, 5.0}, {2, 4.0}});
    int position = 0;
    for (const auto& o : s.heaviest)
      add_row(table,
              {o.name, kind_text(o.kind), o.database,
               hours_text(o.base_hours + o.rule_hours) + " (" + hours_text(o.base_hours) + " + " +
                   hours_text(o.rule_hours) + ")",
               std::to_string(o.grade)},
              ++position);
  }
}

std::string of(long long done, long long all) { return std::to_string(done) + " sur " + std::to_string(all); }

// The last trial on a live PostgreSQL server: its figures, then the objects
// not created with the server's message or the reason they were left out.
void add_trial(docx::Document& doc, const sql::Db& db, const pgtrial::TrialFigures& t) {
  doc.add_heading("Essai de migration sur PostgreSQL", 2);
  std::string text = "Essai du " + t.run_at.substr(0, 10) +
                     " sur un serveur PostgreSQL réel (commande migrate-trial) : " + of(t.tables_created, t.tables) +
                     " tables créées, ";
  text += t.copies > 0 ? of(t.copies_equal, t.copies) + " tables chargées avec un nombre de lignes égal, "
                       : "données non copiées (essai sans --data), ";
  text += of(t.views_created, t.views) + " requêtes SELECT créées comme vues, " + of(t.relations_created, t.relations) +
          " relations créées. Étapes en échec : " + std::to_string(t.failed) +
          " ; laissées de côté faute de traduction fidèle : " + std::to_string(t.left_out) + ".";
  doc.add_paragraph(text);
  if (t.functions + t.action_queries + t.code_statements > 0)
    doc.add_paragraph("Requêtes paramétrées créées comme fonctions et appelées une fois : " +
                      of(t.functions_created, t.functions) +
                      " ; requêtes action créées comme fonctions et essayées dans une transaction annulée : " +
                      of(t.action_queries_tried, t.action_queries) + " ; instructions SQL action du code essayées : " +
                      of(t.code_statements_tried, t.code_statements) +
                      " (détail dans le classeur, feuille « Essai PostgreSQL SQL »).");
  if (const auto chart = reports::trial_results(db))
    add_native_chart(doc, "Résultats de l'essai par étape", *chart, 15.0, 6.0);
  if (const auto chart = reports::trial_columns(db))
    add_native_chart(doc, "Colonnes copiées, comparées des deux côtés", *chart, 15.0, 2.8);
  if (t.not_created.empty()) {
    doc.add_paragraph().add_run("Tous les objets de l'essai ont été créés.", docx::italic());
    return;
  }
  auto table = header_grid(doc, {"Objet", "Base", "Étape", "Résultat", "Message du serveur ou raison"});
  table.set_autofit(false);
  table.set_column_width_cm(4, 6.5);  // the message; the other columns share the rest
  const long long all = t.failed + t.left_out;
  int position = 0;
  for (const auto& r : t.not_created) {
    if (static_cast<size_t>(position) == TRIAL_ROWS) break;
    ++position;
    // A failure the data profile foretold is told from a translation fault.
    // The trial's own notes and reasons are French of its own; a failure's message is the server's.
    std::string message = r.status != "failed" ? reports::accented(r.message, {r.object}) : r.message;
    if (r.status == "failed")
      if (const auto cause = profile::trial_failure_cause(db, r.database, r.step, r.object); !cause.empty())
        message += " (" + cause + ")";
    add_row(table,
            {breakable(r.object), breakable(r.database), reports::accented(pgtrial::trial_step_label(r.step)),
             reports::accented(pgtrial::trial_status_label(r.status)), message},
            1);  // no alternate shading: the result colours its cell
    set_cell_shading(table.cell(table.rows() - 1, 3), severity_fill(r.status == "failed" ? "bloquant" : "a_reprendre"));
  }
  if (all > position) {
    const std::string rest = "... et " + std::to_string(all - position) + " autres (classeur, feuille Essai PostgreSQL)";
    add_row(table, {rest, "", "", "", ""}, position + 1);
  }
}

}  // namespace

bool add_migration_chapter(docx::Document& doc, const sql::Db& db) {
  const std::string target = migration::assessed_target(db);
  const auto trial = pgtrial::read_trial_figures(db, TRIAL_ROWS);
  if (target.empty() && !trial.present) return false;
  doc.add_heading("Préparation de la migration", 1);
  if (!target.empty()) add_assessment(doc, db, target);
  if (trial.present) {
    if (!target.empty()) doc.add_paragraph();
    add_trial(doc, db, trial);
    add_trial_checks(doc, db);
  }
  doc.add_page_break();
  return true;
}

bool add_process_migration_section(docx::Document& doc, const sql::Db& db, std::int64_t process_id,
                                   const std::string& heading) {
  const std::string target = migration::assessed_target(db);
  if (target.empty()) return false;
  const migration::EffortModel model;
  const auto g = migration::read_process_figures(db, target, process_id, model);
  doc.add_heading(heading, 1);
  doc.add_paragraph("Cible " + target_label(target) + " : " + std::to_string(g.objects) + " objets évalués, " +
                    std::to_string(g.issues) + " points de migration dont " + std::to_string(g.blocking) +
                    " bloquants, effort estimé " + hours_text(g.hours) + " heures (note " + std::to_string(g.grade) +
                    ").");
  const auto issues = migration::read_issues(db, target, process_id, "", PROCESS_ROWS + 1);
  if (issues.empty()) {
    doc.add_paragraph().add_run("Aucun point de migration sur les objets de ce process.", docx::italic());
    return true;
  }
  auto table = header_grid(doc, {"Sévérité", "Objet", "Règle", "Extrait"});
  int position = 0;
  for (const auto& i : issues) {
    if (static_cast<size_t>(position) == PROCESS_ROWS) {
      add_row(table, {"", "... et d'autres points (classeur, feuille Migration)", "", ""}, ++position);
      break;
    }
    ++position;
    add_row(table, {reports::migration_severity_text(i.severity), kind_text(i.kind) + " " + i.object_name, reports::accented(i.title), reports::evidence_text(i.evidence)},
            1);  // no alternate shading: the severity colours the first cell
    set_cell_shading(table.cell(table.rows() - 1, 0), severity_fill(i.severity));
  }
  return true;
}

}  // namespace tarnwick::exporting
