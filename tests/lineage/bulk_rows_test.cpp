// Rows written by batches and a table's indexes dropped and made again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/lineage/bulk_rows.hpp"

using namespace tarnwick;

namespace {

std::vector<std::string> texts(sql::Db& db, const std::string& query) {
  std::vector<std::string> out;
  auto st = db.prepare(query);
  while (st.step()) out.push_back(st.is_null(0) ? "<null>" : st.text(0));
  return out;
}

TEST(LineageBulkRows, EveryRowInItsOrderWhateverTheBatchBoundary) {
  // Without shared values, and with two the same on every row (the columns
  // after each row's own).
  for (const bool shared : {false, true})
    for (const size_t n : {0, 1, 3, 4, 7}) {
      SCOPED_TRACE(std::to_string(n) + (shared ? " shared" : ""));
      sql::Db db(":memory:");
      db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c TEXT DEFAULT 'c', d TEXT DEFAULT 'd')");
      std::vector<std::string> values, expected;
      for (size_t i = 0; i < n; ++i) values.push_back("v" + std::to_string(i));
      lineage::BatchInsert insert = shared ? lineage::BatchInsert(db, "INSERT INTO t (a, b, c, d) VALUES ", 2, 3, {"x", "y"})
                                           : lineage::BatchInsert(db, "INSERT INTO t (a, b) VALUES ", 2, 3);
      for (size_t i = 0; i < n; ++i) {
        insert.add([&values, i](sql::Stmt& st, int first) {
          st.bind(first, static_cast<std::int64_t>(i));
          if (i == 2) st.bind_null(first + 1);
          else st.bind(first + 1, values[i]);
        });
        expected.push_back(std::to_string(i) + ":" + (i == 2 ? "<null>" : values[i]) + (shared ? ":x:y" : ":c:d"));
      }
      insert.finish();
      EXPECT_EQ(texts(db, "SELECT a || ':' || ifnull(b, '<null>') || ':' || c || ':' || d FROM t ORDER BY id"), expected);
    }
}

TEST(LineageBulkRows, IndexesComeBackAsTheyWereDefined) {
  sql::Db db(":memory:");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER UNIQUE, b TEXT); "
          "CREATE INDEX \"idx t\" ON t(b); CREATE INDEX idx_ab ON t(a, b DESC); CREATE TABLE u (x); "
          "CREATE INDEX idx_u ON u(x)");
  const std::string query = "SELECT name || ' ' || ifnull(sql, '') FROM sqlite_master WHERE type = 'index' ORDER BY name";
  const auto before = texts(db, query);
  db.exec("BEGIN");
  const auto definitions = lineage::drop_indexes(db, "t");
  EXPECT_EQ(definitions.size(), 2u);  // the UNIQUE constraint's own index stays: it has no definition to run
  EXPECT_EQ(texts(db, query).size(), 2u);
  db.exec("INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y')");
  lineage::restore_indexes(db, definitions);
  db.exec("COMMIT");
  EXPECT_EQ(texts(db, query), before);
}

}  // namespace
