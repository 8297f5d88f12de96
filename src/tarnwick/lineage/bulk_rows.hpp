#pragma once
// Writing the many rows of a lineage table: several rows per INSERT (a
// statement's own cost, its start and its end-of-statement checks, paid once
// per batch), values the same on every row (the run's time) bound once per
// statement instead of a column default computed per row, and, when a
// table is replaced whole, its indexes dropped
// before it is cleared and made again from their own definitions once it
// is filled (one sort per index instead of an index update per row).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::lineage {

class BatchInsert {
 public:
  // `head` is "INSERT INTO t (a, b, c, d) VALUES ", `columns` the count of
  // the columns each row binds (a, b) and `shared` the values of the last
  // ones (c, d), the same on every row.
  BatchInsert(sql::Db& db, std::string head, int columns, size_t batch = 100, std::vector<std::string> shared = {});
  // Adds one row; `bind(statement, first)` binds its values from parameter
  // `first` on. It runs when the batch is written, before finish() returns:
  // what it reads must live until then.
  void add(std::function<void(sql::Stmt&, int)> bind);
  // Writes the rows still pending.
  void finish();

 private:
  void write(sql::Stmt& st);
  sql::Stmt statement(size_t rows) const;
  sql::Db& db_;
  std::string head_;
  int columns_;
  size_t batch_;
  std::vector<std::string> shared_;
  std::optional<sql::Stmt> full_;
  std::vector<std::function<void(sql::Stmt&, int)>> pending_;
};

// The time of a run as the lineage tables' detected_at default writes it
// (datetime('now'), UTC).
std::string detected_at(sql::Db& db);

// Drops the indexes of `table` and returns their definitions, for
// restore_indexes once the table is filled (inside the caller's transaction).
std::vector<std::string> drop_indexes(sql::Db& db, const std::string& table);
void restore_indexes(sql::Db& db, const std::vector<std::string>& definitions);

}  // namespace tarnwick::lineage
