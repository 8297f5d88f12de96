#pragma once
// The data profile of one Access database: every row of every local table
// read once, in stored order, into per-column summaries of bounded size
// (sketch.hpp) and into the checks that tell which rows a migration to the
// target will refuse (the `data` rules of migration/rules).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/parsing/mdb/database.hpp"

namespace tarnwick::profile {

// What the project file knows of a database, the profile's input.
struct ColumnPlan {
  std::int64_t object_id = 0;
  std::string name;
  std::string type;  // DAO type name as the scan stores it (TEXT, LONG, ...)
  long long size = 0;
  bool required = false;
  std::optional<std::string> validation_rule;
  std::optional<int> precision, scale;
};
struct IndexPlan {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false, primary = false;
};
struct TablePlan {
  std::int64_t object_id = 0;
  std::string name;
  std::vector<ColumnPlan> columns;
  std::vector<IndexPlan> indexes;
};
struct RelationPlan {
  bool formal = true;  // links_fk; false: a join of the scan's implicit relations
  std::string name;
  std::string parent_table, child_table;
  std::vector<std::string> parent_columns, child_columns;
};
struct DatabasePlan {
  std::int64_t source_id = 0;
  std::string display_name, path;
  std::vector<TablePlan> tables;
  std::vector<RelationPlan> relations;
};

struct ColumnProfile {
  std::int64_t table_id = 0;
  std::optional<std::int64_t> column_id;
  std::string table, column, type;
  long long rows = 0, nulls = 0;
  long long distinct = 0;
  bool distinct_estimated = false;
  std::optional<std::string> min_value, max_value;
  std::optional<long long> min_length, max_length;
  std::optional<double> mean_length;
  std::vector<std::pair<std::string, long long>> top;  // at most three
  bool top_estimated = false;
  std::optional<std::string> narrower_type;
  std::optional<double> empty_share;  // text columns: share of non-null values that are ""
};

struct DataIssue {
  std::int64_t table_id = 0;
  std::string table, column;  // column empty for a table-wide issue
  std::string rule_id, severity;
  long long rows_affected = 0;
  std::vector<std::string> examples;  // at most five keys
  std::string message;
};

struct DatabaseProfile {
  std::vector<ColumnProfile> columns;
  std::vector<DataIssue> issues;
  long long tables = 0, rows = 0;
  std::vector<std::string> errors;  // tables that could not be read, in French
};

struct ProfileOptions {
  std::string target = "sqlserver";  // sqlserver or postgresql
  long long sample = 0;               // rows read per table at most; 0 reads them all
};

// Where the rows come from: the Access file (mdb::Database), or tables a
// test builds.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual bool has_table(std::string_view table) const = 0;
  virtual std::vector<mdb::Column> columns(std::string_view table) const = 0;
  virtual void for_each_row(std::string_view table,
                            const std::function<bool(const std::vector<mdb::Value>&)>& fn) const = 0;
};

// Profiles the tables of `plan` read from `rows`; plan.path is not used.
DatabaseProfile profile_rows(const DatabasePlan& plan, const RowSource& rows, const ProfileOptions& options);

// Reads the database at plan.path. Throws std::runtime_error (French text)
// when the file cannot be opened; a table that cannot be read is recorded in
// `errors` and the others are profiled.
DatabaseProfile profile_database(const DatabasePlan& plan, const ProfileOptions& options);

// Access compares keys without case and without trailing spaces: the form a
// key value is compared under.
std::string access_key_form(std::string_view value);

}  // namespace tarnwick::profile
