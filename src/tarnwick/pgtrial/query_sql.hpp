#pragma once
// Access SELECT SQL in, PostgreSQL SELECT SQL out, for the forms that have a
// faithful translation; anything else is refused with a French reason rather
// than guessed. The query is read into its tree (sql/parser) and printed in
// PostgreSQL's spelling. Translation rules: docs/pgtrial.md.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::pgtrial {

struct QueryTranslation {
  bool ok = false;
  std::string sql;     // PostgreSQL SELECT (no trailing semicolon) when ok
  std::string reason;  // French, when not ok
  // Tables and queries read through domain functions (DLookUp("x", "Q")):
  // named in a literal text, not in the FROM, and read all the same.
  std::vector<std::string> domains;
};

// `names`: lower-cased name -> name as stored, for the tables, queries and
// columns of the database (Access names are case-insensitive, quoted
// PostgreSQL names are not).
// `unavailable`: lower-cased names of columns the trial leaves out (no
// PostgreSQL type) -> why; a query naming one is left out too.
// `columns`: lower-cased table name -> (lower-cased column -> column as
// stored), so that T.C takes the spelling of T's own column C when two
// tables spell one column name differently.
// `types`: lower-cased table name -> (lower-cased column -> its Access type
// as the catalogue names it: TEXT, MEMO, LONG, SINGLE...), so that `+`
// concatenates texts and `/` keeps a Decimal's division as Access does.
using TableColumns = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
using ColumnTypes = TableColumns;
QueryTranslation translate_query(std::string_view access_sql,
                                 const std::unordered_map<std::string, std::string>& names = {},
                                 const std::unordered_map<std::string, std::string>& unavailable = {},
                                 const TableColumns& columns = {}, const ColumnTypes& types = {});

}  // namespace tarnwick::pgtrial
