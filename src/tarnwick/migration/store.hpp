#pragma once
// The migration tables of the project file (created by storage/migrate):
// migration_rules (the catalogue with the efforts used), migration_issues,
// migration_estimates and migration_scenarios (one assessment per target).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/migration/assessment.hpp"

namespace tarnwick::migration {

// Hours as the console and the Word documents show them: one decimal.
std::string hours_text(double hours);
// The target's name for readers ("SQL Server", "PostgreSQL"); other ids as
// they are.
std::string target_label(const std::string& target);

// Creates the tables on a project file made before they existed.
void ensure_tables(sql::Db& db);

// In one transaction: the catalogue rows (efforts from `model`), then the
// previous assessment for the same target (issues, estimates, scenarios)
// replaced by `a`.
void save_assessment(sql::Db& db, const Assessment& a, const EffortModel& model);

// Whether the project holds an assessment (for any target when `target` is
// empty); false when the tables are absent.
bool has_assessment(const sql::Db& db, const std::string& target = "");
// The target of the most recent assessment ("" when none): sqlserver first
// when both exist.
std::string assessed_target(const sql::Db& db);

// Figures of a stored assessment, as the console and the documents show them.
struct GroupFigures {
  std::string name;  // database display name or process name
  long long objects = 0, blocking = 0, issues = 0;
  double hours = 0.0;
  int grade = 1;
};
struct ObjectFigures {
  std::int64_t id = 0;
  std::string name, kind, database;
  double base_hours = 0.0, rule_hours = 0.0;
  int grade = 1;
  long long issues = 0;
};
struct RuleFigures {
  std::string rule_id, title, advice, category, severity;
  long long issues = 0, objects = 0;
  double hours = 0.0;
};
struct Summary {
  std::string target;
  long long objects = 0, issues = 0;
  double hours = 0.0;
  std::vector<std::pair<std::string, long long>> by_severity;  // bloquant, a_reprendre, info
  std::vector<std::pair<std::string, long long>> by_category;  // catalogue order, non-zero only
  std::vector<GroupFigures> databases;                         // by name
  std::vector<GroupFigures> processes;                         // with accepted objects, in display order
  std::vector<ObjectFigures> heaviest;                         // top `top` by hours
  std::vector<RuleFigures> rules;                              // by severity, then issues
  std::vector<Scenario> scenarios;                             // upsizing, then rewrite (none before they existed)
};

// `group_model` gives the grade of a database from its hours.
Summary read_summary(const sql::Db& db, const std::string& target, const EffortModel& group_model, size_t top = 10);

// Issues of one target, most severe first, then by database and object.
// `process_id` keeps the objects accepted in that process; `severity` (when
// not empty) keeps one severity; at most `limit` rows.
struct IssueView {
  std::int64_t object_id = 0;
  std::string object_name, kind, database, rule_id, title, advice, category, severity, evidence;
  double hours = 0.0;
};
std::vector<IssueView> read_issues(const sql::Db& db, const std::string& target, std::optional<std::int64_t> process_id,
                                   const std::string& severity, size_t limit);

// Figures of the objects accepted in a process (name left empty).
GroupFigures read_process_figures(const sql::Db& db, const std::string& target, std::int64_t process_id,
                                  const EffortModel& group_model);

}  // namespace tarnwick::migration
