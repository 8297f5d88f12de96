// Clone-schema detector: thresholds, texts, and agreement with the plain
// pairwise comparison on random tables.
#include <gtest/gtest.h>

#include <random>

#include "lineage/project_fixture.hpp"
#include "tarnwick/analysis/detectors.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;

namespace {

std::vector<std::string> cols(const std::string& prefix, int n, int from = 0) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct CloneCase {
  const char* label;
  int size_a, size_b, common;
  bool same_source;
  std::string title_prefix;  // "" when no finding
  std::string severity;
};

void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.label; }

}  // namespace

class CloneThreshold : public ::testing::TestWithParam<CloneCase> {};

TEST_P(CloneThreshold, FindsPairsAtOrAboveNinetyPercent) {
  const auto& c = GetParam();
  TempProject p;
  auto s1 = p.source("Base1");
  auto s2 = c.same_source ? s1 : p.source("Base2");
  auto shared = cols("col", c.common);
  p.table(s1, "A", concat(shared, cols("a_only", c.size_a - c.common)));
  p.table(s2, "B", concat(shared, cols("b_only", c.size_b - c.common)));
  auto db = p.open();
  auto found = analysis::detect_clone_schemas(db);
  if (c.title_prefix.empty()) {
    EXPECT_TRUE(found.empty());
    return;
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title.substr(0, c.title_prefix.size()), c.title_prefix);
  EXPECT_EQ(found[0].severity, c.severity);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CloneThreshold,
    ::testing::Values(CloneCase{"nine_of_ten_same_base", 10, 10, 9, true, "Clone intra-base (90%) : A <-> B", "warning"},
                      CloneCase{"eight_of_ten", 10, 10, 8, true, "", ""},
                      CloneCase{"nine_of_ten_two_bases", 10, 10, 9, false, "Clone inter-bases (90%)", "info"},
                      CloneCase{"identical", 5, 5, 5, true, "Clone intra-base (100%)", "warning"},
                      CloneCase{"three_columns_never_compared", 3, 3, 3, true, "", ""},
                      CloneCase{"ten_and_seven_fail_ratio", 10, 7, 7, true, "", ""},
                      CloneCase{"subset_at_ninety_one", 11, 10, 10, true, "Clone intra-base (90%)", "warning"}));

TEST(CloneSchemas, DetailTextAndCaseInsensitiveNames) {
  TempProject p;
  auto s1 = p.source("Compta");
  auto s2 = p.source("Compta 2019");
  auto upper = cols("COL", 12);
  auto a = p.table(s1, "Factures", cols("col", 12));
  auto b = p.table(s2, "Factures_old", upper);
  auto db = p.open();
  auto found = analysis::detect_clone_schemas(db);
  ASSERT_EQ(found.size(), 1u);
  const auto& f = found[0];
  EXPECT_EQ(f.detector, "clone_schema");
  EXPECT_EQ(f.object_id, a);
  EXPECT_EQ(f.object_name, "Factures");
  EXPECT_EQ(f.object_kind, "table");
  EXPECT_EQ(f.related_ids, std::to_string(a) + "," + std::to_string(b));
  EXPECT_EQ(f.detail,
            "[INTER-BASES] 12 colonnes communes sur 12/12 colonnes. Sources : Compta / Compta 2019. "
            "Colonnes communes : col0, col1, col10, col11, col2, col3, col4, col5, col6, col7...");
}

TEST(CloneSchemas, MatchesPlainPairwiseComparison) {
  // Tables drawn from a few families of near-identical column sets, with
  // noise; the indexed search must report exactly the pairs that comparing
  // every pair reports, in the same order, for several thresholds.
  std::mt19937 rng(42);
  TempProject p;
  std::int64_t sources[2] = {p.source("S1"), p.source("S2")};
  std::vector<std::pair<std::int64_t, std::set<std::string>>> tables;
  {
    auto db = p.open();
    db.exec("BEGIN");
    for (int t = 0; t < 300; ++t) {
      int family = static_cast<int>(rng() % 6);
      int size = 3 + static_cast<int>(rng() % 14);
      std::set<std::string> names;
      for (int i = 0; i < size; ++i)
        names.insert(rng() % 8 == 0 ? "x" + std::to_string(rng() % 40) : "f" + std::to_string(family) + "_" + std::to_string(i));
      auto st = db.prepare("INSERT INTO objects (source_id, kind, name, normalized_name) VALUES (?, 'table', ?, '')");
      st.bind(1, sources[rng() % 2]).bind(2, "T" + std::to_string(t));
      st.run();
      std::int64_t id = db.last_insert_id();
      for (const auto& n : names) {
        auto c = db.prepare("INSERT INTO objects (source_id, kind, name, normalized_name, parent_id) VALUES (1, 'column', ?, '', ?)");
        c.bind(1, n).bind(2, id);
        c.run();
      }
      tables.emplace_back(id, names);
    }
    db.exec("COMMIT");
  }
  auto db = p.open();
  for (double threshold : {0.5, 0.75, 0.9, 1.0}) {
    std::vector<std::string> expected;
    for (size_t i = 0; i < tables.size(); ++i)
      for (size_t j = i + 1; j < tables.size(); ++j) {
        const auto& a = tables[i].second;
        const auto& b = tables[j].second;
        if (a.size() < 4 || b.size() < 4) continue;
        double small = std::min(a.size(), b.size()), large = std::max(a.size(), b.size());
        if (small / large < threshold * 0.8) continue;
        size_t common = 0;
        for (const auto& n : a) common += b.count(n);
        if (common / large >= threshold)
          expected.push_back(std::to_string(tables[i].first) + "," + std::to_string(tables[j].first));
      }
    std::vector<std::string> got;
    for (const auto& f : analysis::detect_clone_schemas(db, threshold)) got.push_back(f.related_ids);
    EXPECT_EQ(got, expected) << "threshold " << threshold;
    EXPECT_FALSE(expected.empty());
  }
}
