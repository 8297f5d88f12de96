#include "tarnwick/lineage/from_reader.hpp"

#include "tarnwick/sql/tables.hpp"

namespace tarnwick::lineage {

std::vector<TableRef> read_table_refs(std::string_view sql) {
  std::vector<TableRef> refs;
  for (auto& use : access_sql::tables_of(sql).read) refs.push_back({std::move(use.name), use.begin, use.end});
  return refs;
}

}  // namespace tarnwick::lineage
