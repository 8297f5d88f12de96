#pragma once
// The workbook's sheet "Vérification des valeurs": one row per column the
// last trial copied (database, table, column, kind of comparison, then each
// figure on the Access side and on PostgreSQL, identical or not, the first
// difference), the differing columns first (red). Counts, and the minimum,
// maximum and sum of numeric columns, are written as numbers.
#include <cstdint>

#include <xlsxwriter.h>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::reports {

// Adds the sheet when the project holds value checks; returns its data
// rows, or -1 when there are none (no sheet). Throws when the sheet cannot
// be added.
std::int64_t add_trial_checks_sheet(lxw_workbook* wb, const sql::Db& db);

}  // namespace tarnwick::reports
