#pragma once
// The effort model of a migration: every coefficient in one place.
//
// Two scenarios are priced. The rewrite (the front end rebuilt): per
// object, hours = base (by kind and size) + rule hours (the unit effort of
// each issue its rewrite does not already do; further occurrences of one
// rule in one object count `repeat_factor` of it). The back-end upsizing
// (the data moved to the server, the Access front end kept on linked
// tables): tables at their base, the other objects reviewed and tested at
// `upsizing_review_factor` of their base, plus the rules that break with a
// server back end. An object identical (kind, name, content) to one of
// another database counts `copy_factor` of its hours in both. The grade 1-5
// comes from the hours against `grade_limits`, raised by `blocker_grade_step`
// per blocking issue. Each scenario's total has a range: `range_low` and
// `range_high` times its hours. A JSON file given to `assess --model`
// overrides any member (same names) and the unit effort of any rule
// (`rules`: {"rule_id": hours}).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tarnwick/migration/rules.hpp"

namespace tarnwick::migration {

struct EffortModel {
  // Tables: a local table is recreated and its data moved; a linked table is
  // re-pointed.
  double table_base = 0.5;
  double table_per_column = 0.05;
  double linked_table_base = 0.25;
  // Queries become views or procedures: a fixed part, each table read, and
  // the length of the statement.
  double query_base = 0.25;
  double query_per_table = 0.1;
  double query_per_kchar = 0.25;  // per 1,000 characters of SQL
  // Forms and reports are rebuilt in the new front end.
  double form_base = 2.0;
  double form_per_control = 0.1;
  double report_base = 1.5;
  double report_per_control = 0.05;
  double macro_base = 0.25;
  double macro_per_action = 0.1;  // each action of the macro
  // VBA modules: lines, procedures, and decisions of each procedure (its
  // cyclomatic complexity minus one); a procedure above the threshold costs
  // an extra fixed amount (it is to be understood before it is rewritten).
  double module_base = 0.5;
  double module_per_line = 0.02;
  double module_per_procedure = 0.25;
  double module_per_decision = 0.1;
  int complex_procedure_threshold = 10;
  double complex_procedure_extra = 1.0;
  // Further occurrences of one rule in one object.
  double repeat_factor = 0.25;
  // An object identical to one of another database (32/64-bit twins, a
  // module copied into several files): checked and deployed, not rewritten.
  double copy_factor = 0.1;
  // Upsizing: review and test of a query, form, report, macro or module
  // kept in the Access front end, as a fraction of its rewrite.
  double upsizing_review_factor = 0.15;
  // Each blocking issue of an object raises its grade this much (at most 5);
  // a database or process with one raises its grade once.
  int blocker_grade_step = 1;
  // Range of a scenario's total.
  double range_low = 0.8;
  double range_high = 1.5;
  // Upper limits (hours, exclusive) of grades 1 to 4; above the last is 5.
  std::vector<double> grade_limits = {2.0, 8.0, 24.0, 80.0};
  // The same for a whole database or business process.
  std::vector<double> group_grade_limits = {40.0, 200.0, 800.0, 2000.0};
  // Unit efforts that replace the catalogue's.
  std::map<std::string, double> rules;
};

// The model with a JSON file's overrides; throws std::runtime_error with a
// French text for an unreadable file, an unknown member or rule, or a value
// of the wrong kind.
EffortModel load_model(const std::filesystem::path& path);
EffortModel model_from_json(std::string_view text);

double rule_effort(const EffortModel& model, const Rule& rule);
int grade_for(const EffortModel& model, double hours, long long blockers = 0);
int group_grade_for(const EffortModel& model, double hours, long long blockers = 0);

// Base hours by kind and size.
struct ModuleSize {
  long long lines = 0;
  long long procedures = 0;
  std::vector<int> complexities;  // one per procedure
};
double module_base_hours(const EffortModel& m, const ModuleSize& size);
double table_base_hours(const EffortModel& m, bool linked, size_t columns);
double query_base_hours(const EffortModel& m, size_t tables, size_t sql_chars);
double form_base_hours(const EffortModel& m, bool report, size_t controls);
double macro_base_hours(const EffortModel& m, size_t actions);

}  // namespace tarnwick::migration
