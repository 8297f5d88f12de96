#pragma once
// The trial's results in the project file (migration_trials): one run's rows
// replace the previous run's, in one transaction; the figures the reports
// show are read back here, in one place. Each copied column's figures on
// both sides go to migration_trial_checks.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/pgtrial/server.hpp"

namespace tarnwick::pgtrial {

// The rows in migration_trials, their column checks in migration_trial_checks.
void save_trials(sql::Db& db, const std::vector<TrialRow>& rows);

// Each stored column check that differs (database, table, column, what differs).
void for_each_column_difference(const sql::Db& db,
                                const std::function<void(const std::string& database, const std::string& table,
                                                         const std::string& column, const std::string& difference)>& row);

// Every stored column check (database, table, both sides' figures), the
// differing ones first, then by database, table and the column's order.
void for_each_column_check(const sql::Db& db,
                           const std::function<void(const std::string& database, const std::string& table,
                                                    const ColumnCheck& check)>& row);

// What the last run stored, for the reports. `present` is false when the
// project holds no trial rows (or no migration_trials table at all).
struct TrialFigures {
  bool present = false;
  std::string run_at;
  long long tables = 0, tables_created = 0;  // step table (left out ones included)
  long long copies = 0, copies_equal = 0;    // step data: tables whose rows were copied, equal counts
  long long views = 0, views_created = 0;    // step view: SELECT queries
  long long relations = 0, relations_created = 0;
  long long functions = 0, functions_created = 0;              // step function: parameter queries
  long long action_queries = 0, action_queries_tried = 0;      // step action_query: created and dry-run
  long long code_statements = 0, code_statements_tried = 0;    // step vba_sql: action SQL of the code dry-run
  long long failed = 0, left_out = 0;        // every step
  long long columns_checked = 0, columns_equal = 0;  // copied columns, identical on both sides (migration_trial_checks)
  std::vector<TrialRow> not_created;         // failed first, then left out; at most the limit given
};

TrialFigures read_trial_figures(const sql::Db& db, std::size_t max_not_created);

// Each statement the trial carried over or tried (parameter queries as
// functions, action queries, action SQL of the code): database, object,
// step, status and message, with `statement` filled.
void for_each_trial_statement(const sql::Db& db, const std::function<void(const TrialRow&)>& row);

// Every stored row, failed first, then left out, then the ones that ran.
void for_each_trial_row(const sql::Db& db, const std::function<void(const TrialRow&)>& row);

// French labels of a step (table, data, view...) and of a status.
std::string trial_step_label(const std::string& step);
std::string trial_status_label(const std::string& status);

}  // namespace tarnwick::pgtrial
