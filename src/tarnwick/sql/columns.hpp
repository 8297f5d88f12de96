#pragma once
// Column-level reading of a statement: for every column a statement names,
// the object's own column or output name it feeds, the table or query it
// comes from (an alias replaced by its table) and the role it plays.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/sql/tree.hpp"

namespace tarnwick::access_sql {

enum class ColumnRole { Output, Filter, Join, Group, Order, Update, Insert };

// output, filter, join, group, order, update, insert
const char* role_name(ColumnRole role);

struct ColumnUse {
  std::string column;         // the output or written column it feeds; "" for a filter, join, group or order
  std::string source_object;  // the table or query read; "" when it cannot be told
  std::string source_column;  // "*" for T.* and *
  ColumnRole role = ColumnRole::Output;
  bool operator==(const ColumnUse&) const = default;
};

// Whether `table` (a table or query name) has `column`: true or false when
// its columns are known, nullopt when they are not.
using ColumnLookup = std::function<std::optional<bool>(const std::string& table, const std::string& column)>;

// The uses of one statement, in text order within each clause. A bare name
// that no table in scope has, while every table's columns are known, is a
// parameter or an alias and is no use; form references (Forms!F!C) neither.
std::vector<ColumnUse> column_uses(const Statement& statement, const ColumnLookup& lookup);

// The uses of one expression read over `tables` (a bound control's source
// over its record source), each feeding `output` in `role`.
std::vector<ColumnUse> expression_uses(const Expr& expr, const std::vector<std::string>& tables,
                                       const std::string& output, ColumnRole role, const ColumnLookup& lookup);

// The output names of a SELECT statement (or a crosstab's row headings), as
// Access names them: the alias, a column's own name, Expr1000, Expr1001...
// for other expressions; "*" for a star.
std::vector<std::string> output_names(const Statement& statement);

}  // namespace tarnwick::access_sql
