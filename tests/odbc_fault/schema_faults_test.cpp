// The schema extraction's tolerance, against a driver that fails on purpose
// (tests/fixtures/odbc_fault_driver.cc): rows that do not decode, driver
// errors in the middle of a listing, the three connection strategies and a
// password refusal. The driver is registered with unixODBC through a
// temporary ODBCSYSINI for this program only, under the Access driver's name,
// so that extract_schema itself talks to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwick/parsing/schema.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// These tests are the ODBC path's: the schema reader setting asks for it
// (with the default, a driver name that is not registered reads the file
// directly).
const bool odbc_reader = (::setenv("TARNWICK_SCHEMA_READER", "odbc", 1), true);

class FaultDriverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tw_odbc_fault_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "odbcinst.ini") << "[Microsoft Access Driver (*.mdb, *.accdb)]\nDescription=pilote de test\nDriver="
                                         << TW_FAULT_DRIVER << "\n";
    std::ofstream(dir_ / "odbc.ini") << "";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path dir() { return dir_; }

 private:
  static inline fs::path dir_;
};

const auto* const env = ::testing::AddGlobalTestEnvironment(new FaultDriverEnvironment);

// Writes a case file (lines of tab-separated fields) and returns its path.
std::string case_file(const std::string& name, const std::string& text) {
  const fs::path p = FaultDriverEnvironment::dir() / (name + ".cases");
  std::ofstream(p) << text;
  fs::remove(p.string() + ".log");
  return p.string();
}

int connects(const std::string& path) {
  std::ifstream in(path + ".log");
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == "connect";
  return n;
}

std::vector<std::pair<std::string, std::string>> errors_of(const SchemaExtractResult& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : r.errors) out.emplace_back(e.kind, e.message);
  return out;
}

using Errors = std::vector<std::pair<std::string, std::string>>;
const std::string DASH = "\xE2\x80\x94";  // the em dash of the decode template

}  // namespace

// Opening: which strategy reads the catalog, how many connection attempts
// it took, and what is recorded when none does.
TEST(SchemaFaultDriver, ConnectionStrategiesAndRefusals) {
  struct Case {
    const char* name;
    std::string cases;
    std::vector<std::string> tables;
    Errors errors;
    int connects;
  };
  const std::vector<Case> cases = {
      {"plain", "table\tClients\ntable\tMSysObjects\ntable\tf_Param\ntable\tCommandes\n", {"Clients", "Commandes"}, {}, 1},
      // A first name that Windows-1252 cannot decode (0x81) but UTF-8 can:
      // the third strategy reads it; a later row bad in UTF-8 costs that row.
      {"utf8",
       "table\t\\xC3\\x81rea\ntable\tCaf\\xE9\ntable\tZone\n",
       {"\xC3\x81rea", "Zone"},
       {{"tables_failed_decode", "Ligne 2 (listing TABLE) : encodage invalide " + DASH + " decodage impossible en UTF-8"}},
       3},
      // No strategy decodes the first name.
      {"undecodable", "table\t\\x81\\xFF\n", {}, {{"open_failed_all_encodings", "decodage impossible en UTF-8"}}, 3},
      // A driver text mentioning a password stops at the first attempt.
      {"password", "connect_error\tHY000\t[Fault] Not a valid PASSWORD.\n", {},
       {{"password_protected", "[HY000] [Fault] Not a valid PASSWORD."}}, 1},
      // Any other driver error: three attempts, the last text recorded.
      {"refused", "connect_error\t08001\t[Fault] connexion refusee\n", {},
       {{"open_failed_all_encodings", "[08001] [Fault] connexion refusee"}}, 3},
      // The probe (the table list) failing is an opening failure too.
      {"probe", "table\tT\ntables_error\tcall\tHY001\t[Fault] catalogue illisible\n", {},
       {{"open_failed_all_encodings", "[HY001] [Fault] catalogue illisible"}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = case_file(c.name, c.cases);
    const SchemaExtractResult r = extract_schema(path);
    EXPECT_EQ(r.tables, c.tables);
    EXPECT_EQ(errors_of(r), c.errors);
    EXPECT_EQ(connects(path), c.connects);
    if (c.tables.empty()) {
      EXPECT_TRUE(r.columns.empty());
      EXPECT_TRUE(r.row_counts.empty());
    }
  }
}

// The database password the user gave reaches the driver as PWD, braced so
// that a semicolon or a closing brace in it stays part of it; without it, or
// with another, the driver's refusal is a password refusal.
TEST(SchemaFaultDriver, PasswordSettingReachesTheDriver) {
  const std::string password = "a;b}c=d";
  const std::string path = case_file("pwd", "password\t" + password + "\ntable\tCoffre\n");
  struct Case {
    const char* given;  // nullptr: no setting
    std::vector<std::string> tables;
    const char* error;
  };
  const std::vector<Case> cases = {
      {nullptr, {}, "password_protected"}, {"a;b}c", {}, "password_protected"}, {"a;b}c=d", {"Coffre"}, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "-");
    if (c.given)
      setenv("TARNWICK_ACCESS_PASSWORD", c.given, 1);
    else
      unsetenv("TARNWICK_ACCESS_PASSWORD");
    const SchemaExtractResult r = extract_schema(path);
    unsetenv("TARNWICK_ACCESS_PASSWORD");
    EXPECT_EQ(r.tables, c.tables);
    if (c.error) {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].kind, c.error);
      EXPECT_EQ(r.errors[0].message.find("a;b"), std::string::npos) << r.errors[0].message;
    } else {
      EXPECT_TRUE(r.errors.empty());
    }
  }
}

// Guarded listings: a row that does not decode is recorded with its fetch
// number and skipped, a driver error on a fetch is recorded with its number
// and ends that listing only, a failing catalog call costs that listing.
TEST(SchemaFaultDriver, ListingsSkipUndecodableRowsAndStopAtDriverErrors) {
  const std::string path = case_file("listings",
                                     "table\tClients\n"
                                     "table\t\\x81bis\n"
                                     "table\tStock\n"
                                     "table\tVentes\n"
                                     "table\tArchives\n"
                                     "tables_error\t5\tHY000\t[Fault] lecture interrompue\n"
                                     "column\tClients\tId\tINTEGER\t10\t0\t1\n"
                                     "column\tClients\t\\x90\tVARCHAR\t50\t1\t2\n"
                                     "column\tClients\tNom\tVARCHAR\t-\t-\t3\n"
                                     "column\tClients\tVille\tVARCHAR\t50\t1\t4\n"
                                     "column\tStock\tRef\tVARCHAR\t20\t0\t1\n"
                                     "column\tStock\tQte\tINTEGER\t10\t1\t2\n"
                                     "columns_error\tStock\t2\t08S01\t[Fault] lien perdu\n"
                                     "column\tVentes\tNo\tINTEGER\t10\t0\t1\n"
                                     "columns_error\tVentes\tcall\tHY000\t[Fault] colonnes refusees\n"
                                     "index\tClients\t-\t-\t0\n"
                                     "index\tClients\tPrimaryKey\tId\t0\n"
                                     "index\tClients\t\\x9D\tNom\t1\n"
                                     "index\tClients\tVilleIdx\tVille\t1\n"
                                     "indexes_error\tStock\tcall\tHY000\t[Fault] statistiques refusees\n"
                                     "index\tVentes\tPK\tNo\t0\n"
                                     "indexes_error\tVentes\t2\tHY000\t[Fault] index coupe\n"
                                     "count\tClients\t42\n"
                                     "count\tVentes\t0\n");
  const SchemaExtractResult r = extract_schema(path);
  EXPECT_EQ(connects(path), 1);
  EXPECT_EQ(r.tables, (std::vector<std::string>{"Clients", "Stock", "Ventes"}));

  const std::string bad = " : encodage invalide " + DASH + " decodage impossible en windows-1252";
  EXPECT_EQ(errors_of(r), (Errors{
                              {"tables_failed_decode", "Ligne 2 (listing TABLE)" + bad},
                              {"tables_failed", "Ligne 5 (listing TABLE) : [HY000] [Fault] lecture interrompue"},
                              {"columns_failed_decode", "Ligne 2 (table: Clients)" + bad},
                              {"index_failed_decode", "Ligne 3 (table: Clients)" + bad},
                              {"columns_failed", "Ligne 2 (table: Stock) : [08S01] [Fault] lien perdu"},
                              {"index_failed", "[HY000] [Fault] statistiques refusees (table: Stock)"},
                              {"columns_failed", "[HY000] [Fault] colonnes refusees (table: Ventes)"},
                              {"index_failed", "Ligne 2 (table: Ventes) : [HY000] [Fault] index coupe"},
                          }));

  const auto& cols = r.columns.at("Clients");
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "Id");
  EXPECT_EQ(cols[0].type, "INTEGER");
  EXPECT_EQ(cols[0].size, 10);
  EXPECT_EQ(cols[0].nullable, false);
  EXPECT_EQ(cols[0].ordinal, 1);
  // NULL size and nullability stay absent; ordinals are the driver's.
  EXPECT_EQ(cols[1].name, "Nom");
  EXPECT_EQ(cols[1].size, std::nullopt);
  EXPECT_EQ(cols[1].nullable, std::nullopt);
  EXPECT_EQ(cols[1].ordinal, 3);
  EXPECT_EQ(cols[2].name, "Ville");
  EXPECT_EQ(cols[2].nullable, true);
  ASSERT_EQ(r.columns.at("Stock").size(), 1u);
  EXPECT_EQ(r.columns.at("Stock")[0].name, "Ref");
  EXPECT_TRUE(r.columns.at("Ventes").empty());

  // The table-statistics row (no column) is not an index.
  const auto& ix = r.indexes.at("Clients");
  ASSERT_EQ(ix.size(), 2u);
  EXPECT_EQ(ix[0].name, "PrimaryKey");
  EXPECT_EQ(ix[0].column, "Id");
  EXPECT_TRUE(ix[0].unique);
  EXPECT_EQ(ix[1].name, "VilleIdx");
  EXPECT_FALSE(ix[1].unique);
  EXPECT_TRUE(r.indexes.at("Stock").empty());
  ASSERT_EQ(r.indexes.at("Ventes").size(), 1u);

  // Counts: a failing count is absent, a zero is kept.
  EXPECT_EQ(r.row_counts.at("Clients"), 42);
  EXPECT_EQ(r.row_counts.at("Stock"), std::nullopt);
  EXPECT_EQ(r.row_counts.at("Ventes"), 0);
}

// A driver name the driver manager does not know: three attempts, one
// recorded error carrying the driver manager's text.
TEST(SchemaFaultDriver, UnknownDriverName) {
  const std::string path = case_file("unknown", "table\tT\n");
  const SchemaExtractResult r = extract_schema_with_driver(path, "{Pilote Absent}");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].kind, "open_failed_all_encodings");
  EXPECT_THAT(r.errors[0].message, ::testing::HasSubstr("[Driver Manager]"));
  EXPECT_EQ(connects(path), 0);
  EXPECT_TRUE(r.tables.empty());
}
