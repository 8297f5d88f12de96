// Ground truth for the query rule on real databases: the file knows exactly
// which tables and queries each saved query reads (its MSysQueries input
// rows), and every one of them must come out of the SQL as an input row.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/query_sql.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

constexpr int ATTR_INPUT = 5;

struct Tally {
  size_t expected = 0, found = 0;
  std::vector<std::string> missing;
};

void check_database(const std::string& path, Tally& tally) {
  std::unique_ptr<mdb::Database> db;
  try {
    db = std::make_unique<mdb::Database>(path);
  } catch (const std::exception&) {
    return;  // encrypted or damaged fixtures have no readable queries
  }
  std::vector<mdb::QueryInfo> queries;
  try {
    queries = mdb::read_queries(*db, mdb::read_objects(*db));
  } catch (const std::exception&) {
    return;
  }
  for (const auto& q : queries) {
    const std::string sql = mdb::rebuild_query_sql(q.rows);
    lineage::DetectionStats stats;
    std::set<std::string> inputs;
    for (const auto& row : lineage::query_rows(1, sql, stats))
      if (row.direction == "input" && row.target) inputs.insert(to_lower_utf8(*row.target));
    std::set<std::string> wanted;
    for (const auto& r : q.rows)
      if (r.attribute == ATTR_INPUT && !r.name1.empty()) wanted.insert(to_lower_utf8(r.name1));
    for (const auto& name : wanted) {
      ++tally.expected;
      if (inputs.count(name))
        ++tally.found;
      else
        tally.missing.push_back(fs::path(path).filename().string() + " / " + q.name + " : " + name + "\n    " + sql);
    }
  }
}

}  // namespace

TEST(QueryInputsGroundTruth, EveryInputOfEveryFixtureQueryIsRead) {
  Tally tally;
  for (const char* folder : {"apps", "format"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(std::string(TARNWICK_FIXTURES) + "/" + folder)) {
      const auto ext = e.path().extension().string();
      if (ext == ".mdb" || ext == ".accdb") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) check_database(f.string(), tally);
  }
  ASSERT_GT(tally.expected, 100u);
  std::string report;
  for (const auto& m : tally.missing) report += m + "\n";
  EXPECT_EQ(tally.found, tally.expected) << tally.found << "/" << tally.expected << " inputs found\n" << report;
}
