#pragma once
// The tables and queries a statement reads and the one it writes. Whole
// statements are read from their tree; a text that does not parse (a
// fragment of SQL assembled in code, two statements in one string, a
// server dialect) is read from its tokens, clause by clause, so that what
// it names is still seen.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/sql/tree.hpp"

namespace tarnwick::access_sql {

struct TableUse {
  std::string name;           // the last part of a qualified name, without brackets
  size_t begin = 0, end = 0;  // byte span of the name as written (qualifier included)
  size_t lead_begin = 0;      // the FROM or JOIN written right before the name, else begin
};

enum class WriteKind { Insert, Update, Delete, MakeTable };

struct TableWrite {
  WriteKind kind = WriteKind::Insert;
  std::string table;
  // The statement's clause that names it: from its verb to the end of the
  // name (UPDATE t SET and SELECT ... INTO t FROM: to the end of SET, FROM;
  // the designer's DELETE t.* FROM t: from the start of the text).
  size_t begin = 0, end = 0;
};

struct StatementTables {
  std::optional<TableWrite> written;
  std::vector<TableUse> read;  // every table expression's table, in text order, duplicates kept
  bool from_tree = false;      // false: read from the tokens of a text that does not parse
};

StatementTables tables_of(std::string_view sql);
StatementTables tables_of(const Statement& statement);

}  // namespace tarnwick::access_sql
