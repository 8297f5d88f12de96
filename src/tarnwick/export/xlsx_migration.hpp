#pragma once
// The workbook's migration sheets: "Migration" (one row per issue) and
// "Estimation" (one row per assessed object), streamed from the project
// file. Only when the project holds an assessment.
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
void write_estimation_rows(const sql::Db& db, const std::string& target,
                           const std::function<void(const std::vector<std::string>&)>& row);

}  // namespace tarnwick::reports
