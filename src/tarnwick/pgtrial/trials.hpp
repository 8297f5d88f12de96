#pragma once
// The trial's results in the project file (migration_trials): one run's rows
// replace the previous run's, in one transaction.
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/pgtrial/server.hpp"

namespace tarnwick::pgtrial {

void save_trials(sql::Db& db, const std::vector<TrialRow>& rows);

}  // namespace tarnwick::pgtrial
