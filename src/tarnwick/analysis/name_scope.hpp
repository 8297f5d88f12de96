#pragma once
// Where a table name leads, database by database: a name read by an object
// resolves in the object's own database and, when that database's table of
// that name is linked to another database of the project (its source_db is
// that source's file), in the linked table there; nowhere else in the estate.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::analysis {

// A table by its database and its name as compared: brackets left out,
// ASCII lower-cased.
using TableKey = std::pair<std::int64_t, std::string>;

std::string table_name_key(std::string_view name);

class NameScope {
 public:
  // Reads the sources and the linked tables of the project (read-only).
  explicit NameScope(const sql::Db& db);
  // The tables `name`, read from database `source`, denotes: (source, name)
  // first, then the tables its links lead to (links of links followed, each
  // once).
  std::vector<TableKey> resolve(std::int64_t source, std::string_view name) const;
  // Every resolved link: linked table -> the table it names in another database.
  const std::map<TableKey, TableKey>& links() const { return links_; }

 private:
  std::map<TableKey, TableKey> links_;  // linked table -> the table it names in another source
};

}  // namespace tarnwick::analysis
