#include "tarnwick/parsing/mdb/compiled.hpp"

#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/names.hpp"

namespace tarnwick::mdb {

bool properties_mark_compiled(const std::vector<jet::PropertyBlock>& blocks,
                              const std::function<std::string(std::string_view)>& decode) {
  for (const auto& block : blocks) {
    if (!block.name.empty()) continue;  // a column's block
    for (const auto& [name, value] : block.values)
      if (iequals(name, "MDE") && decode(value.bytes) == "T") return true;
  }
  return false;
}

bool database_is_compiled(const Database& db) {
  const jet::Database& jet = db.jet();
  for (const auto& row : jet.catalog()) {
    if (row.name != "MSysDb") continue;
    return properties_mark_compiled(jet.properties(row), [&](std::string_view raw) { return jet.text(raw); });
  }
  return false;
}

}  // namespace tarnwick::mdb
