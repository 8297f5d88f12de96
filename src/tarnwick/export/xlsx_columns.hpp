#pragma once
// The workbook's sheet "Colonnes et usages": one row per column of a table,
// with the objects that use it in each role (from the column-level lineage,
// column_io, each name resolved in the reading object's database and through
// its links), how many objects read it, and the columns nobody reads marked.
// Written only when the project holds column lineage.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::reports {

bool column_use_sheet_present(const sql::Db& db);
const std::vector<std::string_view>& column_use_sheet_headers();
// The headers of the sheet whose cells are numbers.
bool column_use_numeric_header(std::string_view header);
// `row(cells, unread)`: unread when no object reads the column.
void write_column_use_rows(const sql::Db& db,
                           const std::function<void(const std::vector<std::string>&, bool unread)>& row);

}  // namespace tarnwick::reports
