// Every saved query of every fixture database, read with our file reader:
// it parses (pass-through queries are kept whole), and the Access SQL
// printed from its tree parses back to the same tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/query_sql.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/printer.hpp"

namespace tarnwick::access_sql {
namespace {

namespace fs = std::filesystem;

constexpr int DAO_PASS_THROUGH = 112;

struct SavedQuery {
  std::string where;  // folder/file: query
  std::string sql;
  bool pass_through = false;
};

std::vector<SavedQuery> fixture_queries() {
  std::vector<SavedQuery> out;
  const fs::path root = TARNWICK_FIXTURES;
  if (!fs::exists(root)) return out;
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (ext == ".mdb" || ext == ".accdb") files.insert(entry.path());
  }
  for (const auto& file : files) {
    try {
      mdb::Database db(file.string());
      for (const auto& q : mdb::read_queries(db, mdb::read_objects(db))) {
        if (q.rows.empty()) continue;
        out.push_back({file.parent_path().filename().string() + "/" + file.filename().string() + ": " + q.name,
                       mdb::rebuild_query_sql(q.rows), q.dao_type == DAO_PASS_THROUGH});
      }
    } catch (const std::exception&) {
      // Encrypted or password-protected: its queries are not readable here.
    }
  }
  return out;
}

TEST(FixtureQueries, EverySavedQueryParsesAndItsPrintedFormReadsBackToTheSameTree) {
  const auto queries = fixture_queries();
  if (queries.empty()) GTEST_SKIP() << "no fixtures at " << TARNWICK_FIXTURES;
  size_t parsed = 0, kept_whole = 0;
  std::map<std::string, std::string> refused;
  for (const auto& q : queries) {
    if (q.pass_through) {
      EXPECT_EQ(print(pass_through(q.sql)), q.sql) << q.where;
      ++kept_whole;
      continue;
    }
    const ParseResult r = parse(q.sql);
    if (!r.ok) {
      refused[q.where] = describe(r.error, q.sql);
      continue;
    }
    ++parsed;
    const std::string printed = print(r.statement);
    const ParseResult again = parse(printed);
    ASSERT_TRUE(again.ok) << q.where << "\n" << q.sql << "\nprinted: " << printed << "\n"
                          << describe(again.error, printed);
    EXPECT_EQ(dump(again.statement), dump(r.statement)) << q.where << "\n" << q.sql << "\nprinted: " << printed;
    EXPECT_EQ(print(again.statement), printed) << q.where;
  }
  std::cout << queries.size() << " requetes enregistrees : " << parsed << " lues, " << kept_whole
            << " directes gardees entieres, " << refused.size() << " refusees\n";
  for (const auto& [where, reason] : refused) std::cout << "  " << where << " -> " << reason << "\n";
  // What the fixtures hold that is not Access SQL, each with its reason.
  const std::map<std::string, std::string> expected_refusals = {};
  EXPECT_EQ(refused, expected_refusals);
}

}  // namespace
}  // namespace tarnwick::access_sql
