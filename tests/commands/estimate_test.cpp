#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/support.hpp"
#include "tarnwick/cli/estimate.hpp"
#include "tarnwick/parsing/catalog_estimate.hpp"

namespace tarnwick::testing {
namespace {

std::string fixture(const std::string& name) { return std::string(TARNWICK_FIXTURES) + "/format/" + name; }

TEST(CatalogEstimate, FormatProtectionAndCountsFromTheCatalogue) {
  struct Case {
    std::string file, format;
    bool is_protected;
    Json counts;  // non-zero kinds
  } cases[] = {
      {"queryTestV1997.mdb", "Access 97", false, {{"table", 3}, {"column", 9}, {"query", 9}}},
      {"queryTestV2003.mdb", "Access 2002-2003", false, {{"table", 3}, {"column", 9}, {"query", 9}}},
      {"indexTestV2007.accdb", "Access 2007+", false, {{"table", 3}, {"column", 9}, {"index", 6}}},
      {"odbcLinkerTestV2007.accdb", "Access 2007+", false, {{"table", 2}, {"column", 11}, {"index", 1}, {"macro", 1}}},
      {"db2013-enc.accdb", "Access 2007+", true, Json::object()},
  };
  for (const auto& c : cases) {
    if (!std::filesystem::exists(fixture(c.file))) GTEST_SKIP() << "fixtures absentes";
    const CatalogEstimate e = estimate_catalog(fixture(c.file));
    EXPECT_EQ(e.format, c.format) << c.file;
    EXPECT_EQ(e.protection.has_value(), c.is_protected) << c.file;
    EXPECT_FALSE(e.damage) << c.file << " : " << e.damage.value_or("");
    Json nonzero = Json::object();
    for (const auto& [k, v] : e.counts.items())
      if (v.get<long long>() != 0) nonzero[k] = v;
    EXPECT_EQ(nonzero, c.counts) << c.file;
  }
}

TEST(CatalogEstimate, DamagedFilesGiveAReason) {
  TempProject p;  // only for its folder
  const std::string random_file = (p.dir() / "bruit.mdb").string();
  {
    std::ofstream out(random_file, std::ios::binary);
    for (int i = 0; i < 65536; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  for (const std::string& path : {random_file, (p.dir() / "absent.mdb").string()}) {
    const CatalogEstimate e = estimate_catalog(path);
    ASSERT_TRUE(e.damage) << path;
    EXPECT_FALSE(e.damage->empty());
    EXPECT_EQ(e.counts["table"], 0);
  }
}

TEST(EstimateCommand, ListingTotalsAndErrors) {
  TempProject p;
  const auto folder = p.dir() / "bases";
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(fixture("testV2003.mdb"))) GTEST_SKIP() << "fixtures absentes";
  std::filesystem::copy_file(fixture("testV2003.mdb"), folder / "a.mdb");
  std::filesystem::copy_file(fixture("db2007-enc.accdb"), folder / "b.accdb");
  { std::ofstream(folder / "c.mdb") << "pas une base"; }
  auto r = run_command(cli::estimate_command, {folder.string(), "--json", "--batch-size", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = parse_json(r.out);
  ASSERT_EQ(doc["files"].size(), 3u);
  EXPECT_EQ(doc["files"][0]["status"], "ok");
  EXPECT_EQ(doc["files"][1]["status"], "protected");
  EXPECT_EQ(doc["files"][2]["status"], "damaged");
  EXPECT_EQ(doc["totals"]["objects"], 116);  // 4 tables, 102 columns, 10 indexes
  EXPECT_EQ(doc["ai"]["objects"], 4);        // only the tables are described
  EXPECT_EQ(doc["ai"]["batches"], 2);

  EXPECT_EQ(run_command(cli::estimate_command, {(p.dir() / "absent").string()}).status, 2);
  EXPECT_EQ(run_command(cli::estimate_command, {p.dir().string() + "/vide_inexistant", "--json"}).status, 2);
  EXPECT_EQ(run_command(cli::estimate_command, {folder.string(), "--batch-size", "0"}).status, 2);
  std::filesystem::create_directories(p.dir() / "vide");
  auto empty = run_command(cli::estimate_command, {(p.dir() / "vide").string()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "ERREUR : aucune base .mdb/.accdb dans " + (p.dir() / "vide").string() + "\n");
}

// With the password given, an encrypted file it opens is counted and said
// opened with it; a file with another password stays protected.
TEST(EstimateCommand, PasswordAcceptedIsCountedAndSaid) {
  TempProject p;
  const auto folder = p.dir() / "bases";
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(fixture("db2007-enc.accdb"))) GTEST_SKIP() << "fixtures absentes";
  std::filesystem::copy_file(fixture("db2007-enc.accdb"), folder / "a.accdb");
  std::filesystem::copy_file(fixture("db2013-enc.accdb"), folder / "b.accdb");
  setenv("TARNWICK_ACCESS_PASSWORD", "Test123", 1);
  auto json = run_command(cli::estimate_command, {folder.string(), "--json"});
  auto text = run_command(cli::estimate_command, {folder.string()});
  unsetenv("TARNWICK_ACCESS_PASSWORD");
  ASSERT_EQ(json.status, 0) << json.err;
  const Json doc = parse_json(json.out);
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["files"][0]["status"], "ok");
  EXPECT_EQ(doc["files"][0]["password_accepted"], true);
  EXPECT_EQ(doc["files"][0]["counts"]["table"], 1);
  EXPECT_EQ(doc["files"][0]["counts"]["column"], 2);
  EXPECT_EQ(doc["files"][1]["status"], "protected");
  EXPECT_FALSE(doc["files"][1].contains("password_accepted"));
  EXPECT_NE(text.out.find("a.accdb (0.4 Mo, Access 2007+) : 1 tables, 2 colonnes, 1 index, 0 requetes, 0 modules, "
                          "0 formulaires, 0 etats, 0 macros (mot de passe accepte)"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("Test123"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
