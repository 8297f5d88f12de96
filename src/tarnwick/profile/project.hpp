#pragma once
// The profile's side of the project file: the plans read from the scan's
// objects and edges, and the data_profiles / data_issues tables written back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/profile/profiler.hpp"

namespace tarnwick::profile {

// One plan per source, in source order: local tables with their columns
// (facts from the column properties) and unique indexes, the formal relations
// (links_fk) and the implicit ones (joins_on) whose parent side is a
// single-column primary or unique key.
std::vector<DatabasePlan> read_plans(const sql::Db& db);

// Replaces, in one transaction, the profiles of the source's tables and the
// target's issues on them. `sampled` marks profiles read from a sample.
void save_profile(sql::Db& db, const DatabasePlan& plan, const DatabaseProfile& profile, const std::string& target,
                  bool sampled);

// ---- reading back, for the deliverables ----

// The target whose data issues the deliverables show: the assessed target
// when the profile has issues for it, else sqlserver, else postgresql; ""
// when the project holds no profile.
std::string profiled_target(const sql::Db& db);
bool has_profile(const sql::Db& db);

struct IssueRow {
  std::string database, table, column, rule_id, title, advice, severity, message;
  long long rows_affected = 0;
  std::vector<std::string> examples;
};
// The target's issues, most severe first, then by database, table, rule.
void for_each_issue(const sql::Db& db, const std::string& target, const std::function<void(const IssueRow&)>& fn);

struct ProfileRow {
  std::string database, table;
  ColumnProfile profile;
};
// Every column profile, by database, table and column order.
void for_each_profile(const sql::Db& db, const std::function<void(const ProfileRow&)>& fn);

// Why a step of the PostgreSQL trial failed, as far as the profile tells:
// "prevu par le profil des donnees : <titles> (<n> lignes)" when the profile
// holds blocking PostgreSQL issues on the step's table (the child table of a
// foreign key), "non prevu par le profil des donnees : defaut de traduction
// probable" otherwise; "" when the project holds no profile.
std::string trial_failure_cause(const sql::Db& db, const std::string& database, const std::string& step,
                                const std::string& object);

// "5 (2), abc (1)": the frequent values as the deliverables show them.
std::string top_values_text(const std::vector<std::pair<std::string, long long>>& top);

}  // namespace tarnwick::profile
