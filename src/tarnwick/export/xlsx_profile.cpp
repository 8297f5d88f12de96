#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/xlsx_profile.hpp"

#include <cstdio>

#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/profile/project.hpp"

namespace tarnwick::reports {

namespace {

std::string decimal(double v, const char* format = "%.1f") {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

bool data_sheets_present(const sql::Db& db) { return profile::has_profile(db); }

const std::vector<std::string_view>& data_issue_sheet_headers() {
  static const std::vector<std::string_view> h = {"Base",    "Table",    "Colonne",  "Règle",   "Titre",
                                                  "Sévérité", "Lignes à corriger", "Exemples", "Message", "Conseil",
                                                  "Cible"};
  return h;
}

const std::vector<std::string_view>& column_profile_sheet_headers() {
  static const std::vector<std::string_view> h = {
      "Base",        "Table",       "Colonne",        "Type",           "Lignes",           "Nuls",
      "Distincts",   "Distincts estimés", "Minimum",  "Maximum",        "Longueur min",     "Longueur max",
      "Longueur moyenne", "Valeurs fréquentes", "Type plus étroit", "Part de textes vides"};
  return h;
}

void write_data_issue_rows(const sql::Db& db,
                           const std::function<void(const std::vector<std::string>&, std::string_view)>& row) {
  const std::string target = profile::profiled_target(db);
  if (target.empty()) return;
  std::vector<std::string> cells(11);
  profile::for_each_issue(db, target, [&](const profile::IssueRow& r) {
    cells[0] = r.database;
    cells[1] = r.table;
    cells[2] = r.column;
    cells[3] = r.rule_id;
    cells[4] = accented(r.title);
    cells[5] = migration_severity_text(r.severity);
    cells[6] = std::to_string(r.rows_affected);
    cells[7] = join(r.examples);
    cells[8] = r.message;
    cells[9] = accented(r.advice);
    cells[10] = migration::target_label(target);
    row(cells, r.severity);
  });
}

void write_column_profile_rows(const sql::Db& db, const std::function<void(const std::vector<std::string>&)>& row) {
  std::vector<std::string> cells(16);
  profile::for_each_profile(db, [&](const profile::ProfileRow& r) {
    const auto& c = r.profile;
    cells[0] = r.database;
    cells[1] = r.table;
    cells[2] = c.column;
    cells[3] = c.type;
    cells[4] = std::to_string(c.rows);
    cells[5] = std::to_string(c.nulls);
    cells[6] = std::to_string(c.distinct);
    cells[7] = c.distinct_estimated ? "oui" : "non";
    cells[8] = c.min_value.value_or("");
    cells[9] = c.max_value.value_or("");
    cells[10] = c.min_length ? std::to_string(*c.min_length) : "";
    cells[11] = c.max_length ? std::to_string(*c.max_length) : "";
    cells[12] = c.mean_length ? decimal(*c.mean_length) : "";
    cells[13] = profile::top_values_text(c.top) + (c.top_estimated && !c.top.empty() ? " (estimé)" : "");
    cells[14] = c.narrower_type.value_or("");
    cells[15] = c.empty_share ? decimal(*c.empty_share * 100.0, "%.1f %%") : "";
    row(cells);
  });
}

}  // namespace tarnwick::reports
