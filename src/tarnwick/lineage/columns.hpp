#pragma once
// Column-level lineage: for saved queries (a query read by another is known
// by its output names), forms' and reports' record sources and their bound
// controls, and the row sources of their list and combo boxes, one column_io
// row per column named: the object's column or
// output name, the table or query and column it comes from, and its role
// (output, filter, join, group, order, update, insert). Read from the tree
// of sql/columns.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/sql/parser.hpp"

namespace tarnwick::lineage {

// The trees of saved queries by object id, parsed once for both lineages.
using QueryTrees = std::unordered_map<std::int64_t, access_sql::ParseResult>;

// The row source a stored control reads data from: its row_source when its
// row_source_type is "Table/Query" (or unset, Access's default), stripped;
// "" otherwise (a value list, a field list, no row source).
std::string control_row_source(const Json& control);

// Replaces every column_io row of the open project (inside the caller's
// transaction); returns the number of rows written. A query found in
// `trees` is not parsed again.
std::int64_t detect_column_io(sql::Db& db, const QueryTrees* trees = nullptr);

// The same in three steps, for a caller that works out the rows while it
// does something else with the connection: reading what they come from,
// working them out (no database: another thread may do it; a query found
// in `trees` is not parsed again), writing them.
class ColumnLineage {
 public:
  explicit ColumnLineage(sql::Db& db);
  ~ColumnLineage();
  ColumnLineage(const ColumnLineage&) = delete;
  ColumnLineage& operator=(const ColumnLineage&) = delete;
  void compute(const QueryTrees* trees = nullptr);
  // Replaces every column_io row with those computed (inside the caller's
  // transaction); returns their number.
  std::int64_t write(sql::Db& db);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::lineage
