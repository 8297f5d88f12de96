#pragma once
// What the trial needs of a project, read once: per database, its local
// tables (columns, indexes, relations) and its queries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::pgtrial {

struct Column {
  std::string name;
  std::string type;  // as stored (DAO type name)
  std::optional<long long> size;
  bool nullable = true;
  // Facts the scan stores when it read the file itself (empty otherwise).
  bool autonumber = false;
  std::string default_value;    // as Access keeps it ("0", "=Date()", "\"x\"")
  std::string validation_rule;  // as Access keeps it (">0", "Between 1 And 9")
  std::optional<long long> precision, scale;  // decimal columns
  std::string expression;       // a calculated column's expression
  bool hyperlink = false;       // a Hyperlink (text "display#address#subaddress#tip")
  // Set by the trial when the server holds the column as generated: its
  // values are computed there, not copied, and still checked.
  bool generated = false;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;  // in stored order
  bool unique = false;
  bool primary = false;  // the index's primary-key flag, else Access's name for it (PrimaryKey)
};

struct ForeignKey {
  std::string name;
  std::string table;  // the referencing table
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
  bool enforced = true;  // referential integrity enforced by Access (true when the project does not say)
  bool cascade_update = false, cascade_delete = false;
};

struct Table {
  std::int64_t id = 0;
  std::string name;
  std::optional<long long> row_count;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  // A table the trial makes for a multi-valued or attachment column: the
  // parent's primary key (`parent_key`, its first columns), then the values
  // of `parent_column` of `parent_table`, read from the hidden table.
  std::string parent_table, parent_column;
  std::vector<std::string> parent_key;
};

struct Query {
  std::int64_t id = 0;
  std::string name;
  std::string sql;
  std::string type;  // the scan's query_type (select, union, crosstab, update...), empty when unknown
};

// A form's bound controls: a reference [Forms]![F]![C] takes the type of
// the field C is bound to in F's record source.
struct FormControl {
  std::string name;
  std::string source;  // control source: a field name, an expression (=...), or empty
};

struct Form {
  std::string name;
  std::string record_source;  // a table, a query or SQL
  std::vector<FormControl> controls;
};

// A VBA module's code (standard, class, or a form's or report's module).
struct Module {
  std::int64_t id = 0;
  std::string name;
  std::string code;
};

struct Database {
  std::int64_t source_id = 0;
  std::string name;  // the source's display name: the schema's name
  std::string path;  // the source's recorded path
  std::vector<Table> tables;  // local tables only, by name
  std::vector<ForeignKey> foreign_keys;
  std::vector<Query> queries;
  std::vector<Form> forms;
  std::vector<Module> modules;
};

std::vector<Database> read_estate(sql::Db& db);

}  // namespace tarnwick::pgtrial
