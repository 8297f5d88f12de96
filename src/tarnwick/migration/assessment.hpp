#pragma once
// One migration assessment of a project for one target: every object of the
// project read once, its rules matched (matchers.hpp), its effort estimated
// (effort.hpp). store.hpp writes it and reads it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/migration/effort.hpp"
#include "tarnwick/migration/rules.hpp"

namespace tarnwick::migration {

struct Issue {
  std::int64_t object_id = 0;
  const Rule* rule = nullptr;
  double hours = 0.0;           // in the rewrite: 0 when the rewrite does it
  std::string evidence;
  double upsizing_hours = 0.0;  // in the back-end upsizing: 0 when it does not matter there
};

struct Estimate {
  std::int64_t object_id = 0;
  double base_hours = 0.0;  // the rewrite scenario
  double rule_hours = 0.0;
  int grade = 1;
  double upsizing_hours = 0.0;          // the back-end upsizing scenario, rules included
  std::optional<std::int64_t> copy_of;  // the identical object of another database priced in full
  long long blockers = 0;
};

// A scenario's total: its hours, their range and what they assume (French).
struct Scenario {
  std::string id;  // upsizing, rewrite
  std::string label, assumptions;
  double hours = 0.0, low = 0.0, high = 0.0;
};

struct Assessment {
  std::string target;
  std::vector<Issue> issues;        // grouped by object, in object order
  std::vector<Estimate> estimates;  // tables, queries, forms, reports, macros, modules
  std::vector<Scenario> scenarios;  // upsizing, then rewrite
};

// The two scenarios of a set of estimates.
std::vector<Scenario> scenarios_of(const std::vector<Estimate>& estimates, const EffortModel& model);

// Reads the project (read-only) and assesses it. Rules that do not apply to
// `target` are not matched.
Assessment assess_project(sql::Db& db, const std::string& target, const EffortModel& model);

}  // namespace tarnwick::migration
