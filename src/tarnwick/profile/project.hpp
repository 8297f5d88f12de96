#pragma once
// The profile's side of the project file: the plans read from the scan's
// objects and edges, and the data_profiles / data_issues tables written back.
#include <cstdint>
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

}  // namespace tarnwick::profile
