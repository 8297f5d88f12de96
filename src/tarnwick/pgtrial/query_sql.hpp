#pragma once
// Access SELECT SQL in, PostgreSQL SELECT SQL out, for the forms that have a
// faithful translation; anything else is refused with a French reason rather
// than guessed. The query is read into its tree (sql/parser) and printed in
// PostgreSQL's spelling. Translation rules: docs/pgtrial.md.
#include <optional>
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
// `complex`: lower-cased table name -> (lower-cased column -> the table the
// trial made for that multi-valued or attachment column), so that
// T.C.Value / T.C.FileName read its rows (a LEFT JOIN, one row per value)
// and a bare T.C in the select list shows its values joined by "; ".
struct ComplexColumn {
  std::string table;              // <table>_<column>, as created
  std::vector<std::string> keys;  // the parent's primary-key columns, in both tables
  bool attachment = false;        // FileName, FileType, FileData; else Value
};
using ComplexColumns = std::unordered_map<std::string, std::unordered_map<std::string, ComplexColumn>>;
QueryTranslation translate_query(std::string_view access_sql,
                                 const std::unordered_map<std::string, std::string>& names = {},
                                 const std::unordered_map<std::string, std::string>& unavailable = {},
                                 const TableColumns& columns = {}, const ColumnTypes& types = {},
                                 const ComplexColumns& complex = {});


// A statement that is not a plain view: a query with parameters (declared
// by PARAMETERS, or references to a form's control such as
// [Forms]![F]![C]), an action query (append, update, delete, make-table), a
// crosstab whose columns come from the data. Parameters are written $1,
// $2... in the order first met (declared ones first, in their order).
struct RoutineParameter {
  std::string name;         // as Access names it: Forms!F!C, Beginning Date
  std::string access_type;  // as PARAMETERS declares it (Text, DateTime...), empty when undeclared
  std::vector<std::string> parts;  // a form reference's parts (Forms, F, C); the name alone otherwise
  bool form_reference = false;
};

// A crosstab's column heading read from the data: its text, whether it is
// a number (written bare) or a text (quoted), or Null.
struct PivotValue {
  std::string text;
  bool number = false;
  bool null = false;  // the rows without a heading: Access's column "<>"
};

struct RoutineOptions {
  // Names that stand for parameters wherever they appear (lower-cased), in
  // the order of their numbers: the placeholders of SQL assembled in code.
  std::vector<std::string> placeholders;
  // The column headings of a crosstab without an IN list, read from the
  // data; absent: the translation gives the query that reads them.
  std::optional<std::vector<PivotValue>> pivot_values;
  // The type of text columns a CREATE TABLE or ALTER TABLE ... ADD defines.
  std::string text_type = "text";
};

struct RoutineTranslation {
  bool ok = false;
  std::string sql;     // PostgreSQL statement (no trailing semicolon) when ok
  std::string reason;  // French, when not ok
  // select, crosstab, append, update, delete, maketable, ddl
  std::string kind;
  std::vector<RoutineParameter> parameters;
  std::string target;  // the table an action query writes, as stored
  // A crosstab without an IN list (and no pivot_values given): the SELECT
  // giving its headings, one row each, in Access's order; sql is empty.
  std::string pivot_values_sql;
  // Per parameter, a SELECT of one value of the column it is compared with
  // in the copied rows (its lowest, its highest against < or <=), else
  // empty: what a trial call passes, so that it finds rows.
  std::vector<std::string> samples;
  // Tables and queries read through domain functions (as QueryTranslation).
  std::vector<std::string> domains;
};

RoutineTranslation translate_routine(std::string_view access_sql,
                                     const std::unordered_map<std::string, std::string>& names = {},
                                     const std::unordered_map<std::string, std::string>& unavailable = {},
                                     const TableColumns& columns = {}, const RoutineOptions& options = {},
                                     const ColumnTypes& types = {}, const ComplexColumns& complex = {});

}  // namespace tarnwick::pgtrial
