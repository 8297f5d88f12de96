#pragma once
// Every table or query that a statement reads, wherever it is named (FROM
// clauses with nested joins and comma joins, the table expression of an
// UPDATE or DELETE, subqueries in FROM and in conditions), in order of
// appearance: the lineage's view of sql/tables.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::lineage {

struct TableRef {
  std::string name;       // without its brackets or quotes
  size_t begin = 0, end = 0;  // byte span of the name as written (qualifier included)
};

// Every table reference, duplicates included, left to right.
std::vector<TableRef> read_table_refs(std::string_view sql);

}  // namespace tarnwick::lineage
