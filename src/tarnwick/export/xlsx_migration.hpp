#pragma once
// The workbook's migration sheets: "Scenarios" (the two scenarios, their
// hours and range), "Migration" (one row per issue) and
// "Estimation" (one row per assessed object), streamed from the project
// file, only when the project holds an assessment; "Essai PostgreSQL" (one
// row per step of the last trial, the ones not created first), only when the
// project holds a trial; "Essai PostgreSQL SQL" (one row per query carried
// over as a function or action statement tried: its Access SQL, its
// PostgreSQL form, its trial), only when the trial holds some.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::reports {

// The target whose assessment the sheets show ("" when there is none).
std::string migration_sheet_target(const sql::Db& db);

const std::vector<std::string_view>& migration_sheet_headers();
const std::vector<std::string_view>& estimation_sheet_headers();

// `row(cells, severity)`: severity is bloquant, a_reprendre or info.
void write_migration_rows(const sql::Db& db, const std::string& target,
                          const std::function<void(const std::vector<std::string>&, std::string_view)>& row);
// `row(cells, status)`: status is ok, failed or left_out.
void write_trial_rows(const sql::Db& db,
                      const std::function<void(const std::vector<std::string>&, std::string_view)>& row);
bool trial_sheet_present(const sql::Db& db);
const std::vector<std::string_view>& trial_sheet_headers();
void write_trial_statement_rows(const sql::Db& db,
                                const std::function<void(const std::vector<std::string>&, std::string_view)>& row);
bool trial_statement_sheet_present(const sql::Db& db);
const std::vector<std::string_view>& trial_statement_sheet_headers();

const std::vector<std::string_view>& scenario_sheet_headers();
// One row per scenario of the assessment for `target`: upsizing, then rewrite.
void write_scenario_rows(const sql::Db& db, const std::string& target,
                         const std::function<void(const std::vector<std::string>&)>& row);

void write_estimation_rows(const sql::Db& db, const std::string& target,
                           const std::function<void(const std::vector<std::string>&)>& row);

}  // namespace tarnwick::reports
