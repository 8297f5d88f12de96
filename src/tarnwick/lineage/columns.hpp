#pragma once
// Column-level lineage: for saved queries (a query read by another is known
// by its output names), forms' and reports' record sources and their bound
// controls, one column_io row per column named: the object's column or
// output name, the table or query and column it comes from, and its role
// (output, filter, join, group, order, update, insert). Read from the tree
// of sql/columns.
#include <cstdint>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::lineage {

// Replaces every column_io row of the open project (inside the caller's
// transaction); returns the number of rows written.
std::int64_t detect_column_io(sql::Db& db);

}  // namespace tarnwick::lineage
