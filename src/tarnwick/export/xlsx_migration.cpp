#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/xlsx_migration.hpp"
#include "tarnwick/export/report_common.hpp"

#include <cstdio>

#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/pgtrial/trials.hpp"

namespace tarnwick::reports {

namespace {
std::string number(double h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", h);
  return buf;
}
}  // namespace

std::string migration_sheet_target(const sql::Db& db) { return migration::assessed_target(db); }

const std::vector<std::string_view>& migration_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base", "Objet", "Type objet", "Règle", "Titre", "Catégorie",
                                                  "Sévérité", "Heures", "Extrait", "Conseil"};
  return h;
}

const std::vector<std::string_view>& estimation_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base", "Objet", "Type objet", "Heures base", "Heures règles",
                                                  "Heures total", "Note", "Points", "Bloquants"};
  return h;
}

void write_migration_rows(const sql::Db& db, const std::string& target,
                          const std::function<void(const std::vector<std::string>&, std::string_view)>& row) {
  auto st = db.prepare(
      "SELECT COALESCE(s.display_name, ''), o.name, o.kind, i.rule_id, COALESCE(r.title, ''), i.category, i.severity, "
      "  i.effort_hours, i.evidence, COALESCE(r.advice, '') "
      "FROM migration_issues i JOIN objects o ON o.id = i.object_id LEFT JOIN sources s ON s.id = o.source_id "
      "LEFT JOIN migration_rules r ON r.rule_id = i.rule_id WHERE i.target = ? "
      "ORDER BY CASE i.severity WHEN 'bloquant' THEN 0 WHEN 'a_reprendre' THEN 1 ELSE 2 END, 1, o.name, i.id");
  st.bind(1, target);
  std::vector<std::string> cells(10);
  while (st.step()) {
    cells[0] = st.text(0);
    cells[1] = st.text(1);
    cells[2] = kind_singular_label(st.text(2));
    cells[3] = st.text(3);
    cells[4] = accented(st.text(4));
    cells[5] = migration_category_text(st.text(5));
    const std::string severity = st.text(6);
    cells[6] = migration_severity_text(severity);
    cells[7] = number(st.real(7));
    cells[8] = evidence_text(st.text(8));
    cells[9] = accented(st.text(9));
    row(cells, severity);
  }
}

const std::vector<std::string_view>& scenario_sheet_headers() {
  static const std::vector<std::string_view> h = {"Scénario", "Heures", "Heures basse", "Heures haute", "Hypothèses"};
  return h;
}

void write_scenario_rows(const sql::Db& db, const std::string& target,
                         const std::function<void(const std::vector<std::string>&)>& row) {
  if (!db.table_exists("migration_scenarios")) return;
  auto st = db.prepare(
      "SELECT label, hours, hours_low, hours_high, assumptions FROM migration_scenarios WHERE target = ? "
      "ORDER BY scenario = 'rewrite', scenario");
  st.bind(1, target);
  std::vector<std::string> cells(5);
  while (st.step()) {
    cells[0] = accented(st.text(0));
    cells[1] = number(st.real(1));
    cells[2] = number(st.real(2));
    cells[3] = number(st.real(3));
    cells[4] = accented(st.text(4));
    row(cells);
  }
}

void write_estimation_rows(const sql::Db& db, const std::string& target,
                           const std::function<void(const std::vector<std::string>&)>& row) {
  auto st = db.prepare(
      "SELECT COALESCE(s.display_name, ''), o.name, o.kind, e.base_hours, e.rule_hours, e.grade, "
      "  (SELECT count(*) FROM migration_issues i WHERE i.target = e.target AND i.object_id = e.object_id), "
      "  (SELECT count(*) FROM migration_issues i WHERE i.target = e.target AND i.object_id = e.object_id "
      "     AND i.severity = 'bloquant') "
      "FROM migration_estimates e JOIN objects o ON o.id = e.object_id LEFT JOIN sources s ON s.id = o.source_id "
      "WHERE e.target = ? ORDER BY e.base_hours + e.rule_hours DESC, 1, o.name");
  st.bind(1, target);
  std::vector<std::string> cells(9);
  while (st.step()) {
    cells[0] = st.text(0);
    cells[1] = st.text(1);
    cells[2] = kind_singular_label(st.text(2));
    cells[3] = number(st.real(3));
    cells[4] = number(st.real(4));
    cells[5] = number(st.real(3) + st.real(4));
    cells[6] = std::to_string(st.int64(5));
    cells[7] = std::to_string(st.int64(6));
    cells[8] = std::to_string(st.int64(7));
    row(cells);
  }
}

bool trial_sheet_present(const sql::Db& db) { return pgtrial::read_trial_figures(db, 0).present; }

const std::vector<std::string_view>& trial_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base",        "Objet",         "Étape",          "Résultat",
                                                  "Message du serveur ou raison", "Cible PostgreSQL", "Lignes lues",
                                                  "Lignes écrites", "Secondes"};
  return h;
}

void write_trial_rows(const sql::Db& db,
                      const std::function<void(const std::vector<std::string>&, std::string_view)>& row) {
  std::vector<std::string> cells(9);
  auto count = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  pgtrial::for_each_trial_row(db, [&](const pgtrial::TrialRow& r) {
    cells[0] = r.database;
    cells[1] = r.object;
    cells[2] = accented(pgtrial::trial_step_label(r.step));
    cells[3] = accented(pgtrial::trial_status_label(r.status));
    cells[4] = r.status != "failed" ? accented(r.message, {r.object}) : r.message;
    cells[5] = r.target;
    cells[6] = count(r.rows_read);
    cells[7] = count(r.rows_written);
    cells[8] = number(r.seconds);
    row(cells, r.status);
  });
}

bool trial_statement_sheet_present(const sql::Db& db) {
  bool any = false;
  pgtrial::for_each_trial_statement(db, [&](const pgtrial::TrialRow&) { any = true; });
  return any;
}

const std::vector<std::string_view>& trial_statement_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base",       "Objet",        "Étape",    "Ligne",
                                                  "SQL Access", "PostgreSQL",   "Paramètres", "Table écrite",
                                                  "Résultat",   "Lignes de l'essai", "Message du serveur ou raison"};
  return h;
}

void write_trial_statement_rows(const sql::Db& db,
                                const std::function<void(const std::vector<std::string>&, std::string_view)>& row) {
  std::vector<std::string> cells(11);
  pgtrial::for_each_trial_statement(db, [&](const pgtrial::TrialRow& r) {
    cells[0] = r.database;
    cells[1] = r.object;
    cells[2] = accented(pgtrial::trial_step_label(r.step));
    cells[3] = r.statement.line > 0 ? std::to_string(r.statement.line) : std::string();
    cells[4] = r.statement.access_sql;
    cells[5] = r.statement.pg_sql;
    cells[6] = r.statement.parameters;
    cells[7] = r.statement.written_table;
    cells[8] = accented(pgtrial::trial_status_label(r.status));
    cells[9] = r.statement.trial_rows ? std::to_string(*r.statement.trial_rows) : std::string();
    cells[10] = accented(r.message);
    row(cells, r.status);
  });
}

}  // namespace tarnwick::reports
