#pragma once
// The trial's results in the project file (migration_trials): one run's rows
// replace the previous run's, in one transaction; the figures the reports
// show are read back here, in one place.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/pgtrial/server.hpp"

namespace tarnwick::pgtrial {

void save_trials(sql::Db& db, const std::vector<TrialRow>& rows);

// What the last run stored, for the reports. `present` is false when the
// project holds no trial rows (or no migration_trials table at all).
struct TrialFigures {
  bool present = false;
  std::string run_at;
  long long tables = 0, tables_created = 0;  // step table (left out ones included)
  long long copies = 0, copies_equal = 0;    // step data: tables whose rows were copied, equal counts
  long long views = 0, views_created = 0;    // step view: SELECT queries
  long long relations = 0, relations_created = 0;
  long long failed = 0, left_out = 0;        // every step
  std::vector<TrialRow> not_created;         // failed first, then left out; at most the limit given
};

TrialFigures read_trial_figures(const sql::Db& db, std::size_t max_not_created);

// Every stored row, failed first, then left out, then the ones that ran.
void for_each_trial_row(const sql::Db& db, const std::function<void(const TrialRow&)>& row);

// French labels of a step (table, data, view...) and of a status.
std::string trial_step_label(const std::string& step);
std::string trial_status_label(const std::string& status);

}  // namespace tarnwick::pgtrial
