#pragma once
// The workbook's data sheets, only when the project holds a data profile:
// "Qualité des données" (one row per data issue of the profiled target) and
// "Profil des colonnes" (one row per column profile).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::reports {

bool data_sheets_present(const sql::Db& db);
const std::vector<std::string_view>& data_issue_sheet_headers();
const std::vector<std::string_view>& column_profile_sheet_headers();
// `row(cells, severity)`.
void write_data_issue_rows(const sql::Db& db,
                           const std::function<void(const std::vector<std::string>&, std::string_view)>& row);
void write_column_profile_rows(const sql::Db& db, const std::function<void(const std::vector<std::string>&)>& row);

}  // namespace tarnwick::reports
