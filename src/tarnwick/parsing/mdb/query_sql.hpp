#pragma once
// Rebuilds the SQL text of a saved query from its MSysQueries rows, the way
// Access's SQL view writes it (one clause per line, ";" at the end).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::mdb {

class Database;

// One MSysQueries row.
struct QueryRow {
  int attribute = 0;
  uint32_t order = 0;  // big-endian counter per attribute
  std::string name1;
  std::string name2;
  std::string expression;
  std::optional<long long> flag;
};

// Query types as MSysQueries attribute 1 stores them.
enum QueryType : int {
  QT_SELECT = 1,
  QT_MAKE_TABLE = 2,
  QT_APPEND = 3,
  QT_UPDATE = 4,
  QT_DELETE = 5,
  QT_CROSSTAB = 6,
  QT_DDL = 7,
  QT_PASS_THROUGH = 8,
  QT_UNION = 9,
};

// The SQL text of one query, from its rows in any order.
std::string rebuild_query_sql(std::vector<QueryRow> rows);

// Every MSysQueries row of the database, grouped by ObjectId (the query's
// MSysObjects Id). Throws MdbError when the table cannot be read.
std::map<long long, std::vector<QueryRow>> read_query_rows(const Database& db);

// A table or column name as Access writes it in SQL: bare when it is a plain
// identifier, else between square brackets.
std::string sql_name(const std::string& name);

}  // namespace tarnwick::mdb
