#pragma once
// What the mdbtools ODBC driver gets wrong, read from the file itself
// (the reader of parsing/jet).
//
// That driver reports libmdb's own type names, no column size, NULLABLE
// always 0, crashes on the first fetch after SQLStatistics, and "opens"
// encrypted or damaged files as if they held nothing. These helpers give
// the schema extraction the facts it needs to produce correct rows in
// those places; with a driver that implements the catalog functions they
// are not used.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

// Why Access would ask for a password before opening the file, judged from
// its header page: a Jet database password, or Office encryption of an
// .accdb. Absent when the header shows neither (or the file is too short
// to tell), and when `password` (UTF-8, "" for none) opens it.
std::optional<std::string> mdb_password_reason(const std::string& db_path, const std::string& password = "");

// A column as the Access ODBC driver describes it, and what a migration
// needs of it.
struct MdbColumnFacts {
  std::string type;  // ODBC type name ("INTEGER", "VARCHAR", "COUNTER", ...)
  long long size = 0;
  bool nullable = true;
  ColumnFacts migration;
};

struct MdbTableFacts {
  std::map<std::string, MdbColumnFacts> columns;  // by column name
  std::vector<std::string> order;                  // column names in definition order
  std::vector<SchemaIndex> indexes;                // one entry per key column
};

// The ODBC type name and size for a stored column type; empty type when
// the code is unknown. `text_bytes_per_char` is 1 for Jet 3, 2 after.
MdbColumnFacts mdb_odbc_type(int mdb_type, int col_size, int col_prec, bool long_auto, int text_bytes_per_char);

// The query type of MSysObjects Flags ("select", "crosstab", ...); empty
// for a value no query type has.
std::string mdb_query_type(long long flags);

// True when a stored index name looks like a real name (not empty,
// valid UTF-8, no control characters).
bool mdb_sane_index_name(const std::string& name);

// One database opened for the whole extraction.
class MdbSchemaReader {
 public:
  // Throws std::runtime_error (French text) when the file cannot be opened
  // (`password` opens a protected one) or its catalog cannot be read.
  explicit MdbSchemaReader(const std::string& db_path, const std::string& password = "");
  ~MdbSchemaReader();
  MdbSchemaReader(const MdbSchemaReader&) = delete;
  MdbSchemaReader& operator=(const MdbSchemaReader&) = delete;

  // Columns and validated indexes of one table; absent when that table's
  // definition cannot be read.
  std::optional<MdbTableFacts> table(const std::string& name);

  // The user tables (type 1, not flagged system or hidden by the engine),
  // in catalogue order, as the ODBC table listing gives them.
  std::vector<std::string> user_tables() const;
  // The number of live rows of a table; absent when it cannot be read.
  std::optional<long long> row_count(const std::string& name) const;
  // The rules of the formal relations (MSysRelationships grbit), by name;
  // none when that table is missing or unreadable.
  std::map<std::string, RelationFacts> relations() const;
  // Kinds, dates and query types of the catalogue's objects (system
  // tables left out), in catalogue order.
  std::vector<ObjectFacts> objects() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
