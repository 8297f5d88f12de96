#pragma once
// One migration assessment of a project for one target: every object of the
// project read once, its rules matched (matchers.hpp), its effort estimated
// (effort.hpp). store.hpp writes it and reads it back.
#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/migration/effort.hpp"
#include "tarnwick/migration/rules.hpp"

namespace tarnwick::migration {

struct Issue {
  std::int64_t object_id = 0;
  const Rule* rule = nullptr;
  double hours = 0.0;
  std::string evidence;
};

struct Estimate {
  std::int64_t object_id = 0;
  double base_hours = 0.0;
  double rule_hours = 0.0;
  int grade = 1;
};

struct Assessment {
  std::string target;
  std::vector<Issue> issues;        // grouped by object, in object order
  std::vector<Estimate> estimates;  // tables, queries, forms, reports, macros, modules
};

// Reads the project (read-only) and assesses it. Rules that do not apply to
// `target` are not matched.
Assessment assess_project(sql::Db& db, const std::string& target, const EffortModel& model);

}  // namespace tarnwick::migration
