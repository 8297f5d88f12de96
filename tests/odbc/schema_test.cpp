// Schema extraction on real Access files through unixODBC and the mdbtools
// driver registered under the Access driver's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tarnwick/parsing/mdb_schema_fixups.hpp"
#include "tarnwick/parsing/schema.hpp"

using namespace tarnwick;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string fixture(const std::string& rel) { return std::string(TARNWICK_FIXTURES) + "/" + rel; }

const SchemaColumn* find_column(const SchemaExtractResult& r, const std::string& table, const std::string& name) {
  auto it = r.columns.find(table);
  if (it == r.columns.end()) return nullptr;
  for (const auto& c : it->second) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// These tests are the ODBC path's: the schema reader setting asks for it
// (tests/jet compares the direct reader with it on every fixture).
const bool odbc_reader = (::setenv("TARNWICK_SCHEMA_READER", "odbc", 1), true);

std::vector<std::string> error_kinds(const SchemaExtractResult& r) {
  std::vector<std::string> kinds;
  for (const auto& e : r.errors) kinds.push_back(e.kind);
  return kinds;
}

}  // namespace

TEST(ExtractSchema, TablesRowCountsAndIndexesOfAnIndexedDatabase) {
  const SchemaExtractResult r = extract_schema(fixture("format/indexTestV2007.accdb"));
  EXPECT_THAT(r.errors, IsEmpty());
  // MSysCompactError is listed as a TABLE by the driver: left out by name.
  EXPECT_THAT(r.tables, ElementsAre("Table1", "Table2", "Table3"));
  EXPECT_EQ(r.row_counts.at("Table1"), 4);
  EXPECT_EQ(r.row_counts.at("Table2"), 3);
  EXPECT_EQ(r.row_counts.at("Table3"), 4);
  ASSERT_EQ(r.columns.at("Table1").size(), 5u);
  EXPECT_EQ(r.columns.at("Table1")[4].name, "otherfk3");
  EXPECT_EQ(r.columns.at("Table1")[4].ordinal, 5);
  // Relationship indexes come back from libmdb with no keys or garbage
  // names: only the real ones are kept.
  for (const std::string t : {"Table1", "Table2", "Table3"}) {
    const auto& idx = r.indexes.at(t);
    ASSERT_EQ(idx.size(), 2u) << t;
    EXPECT_EQ(idx[0].name, "id");
    EXPECT_FALSE(idx[0].unique);
    EXPECT_EQ(idx[1].name, "PrimaryKey");
    EXPECT_EQ(idx[1].column, "id");
    EXPECT_TRUE(idx[1].unique);
  }
  EXPECT_GT(r.schema_time_s, 0.0);
}

// The driver's own type names, sizes and nullability are wrong; the rows
// carry what the Access driver reports.
TEST(ExtractSchema, ColumnTypesSizesAndNullability) {
  struct Case {
    const char* file;
    const char* table;
    const char* column;
    const char* type;
    long long size;
    bool nullable;
  };
  const Case cases[] = {
      {"format/testV2003.mdb", "Table1", "A", "VARCHAR", 50, true},
      {"format/testV2003.mdb", "Table1", "C", "BYTE", 3, true},
      {"format/testV2003.mdb", "Table1", "D", "SMALLINT", 5, true},
      {"format/testV2003.mdb", "Table1", "E", "INTEGER", 10, true},
      {"format/testV2003.mdb", "Table1", "F", "DOUBLE", 53, true},
      {"format/testV2003.mdb", "Table1", "G", "DATETIME", 19, true},
      {"format/testV2003.mdb", "Table1", "H", "CURRENCY", 19, true},
      {"format/testV2003.mdb", "Table1", "I", "BIT", 1, true},
      {"format/testV2003.mdb", "Table3", "a", "COUNTER", 10, true},
      {"format/queryTestV1997.mdb", "Table1", "col1", "VARCHAR", 50, true},  // Jet 3: one byte per character
      {"apps/Northwind_ProblemsAndFixes.accdb", "Order Details", "Quantity", "SMALLINT", 5, false},
      {"apps/Northwind_ProblemsAndFixes.accdb", "Order Details", "Discount", "REAL", 24, false},
      {"apps/Northwind_ProblemsAndFixes.accdb", "Customers", "CompanyName", "VARCHAR", 40, false},
      {"apps/Northwind_ProblemsAndFixes.accdb", "Customers", "City", "VARCHAR", 15, true},
  };
  std::map<std::string, SchemaExtractResult> results;
  for (const Case& c : cases) {
    if (!results.count(c.file)) results.emplace(c.file, extract_schema(fixture(c.file)));
    const SchemaColumn* col = find_column(results.at(c.file), c.table, c.column);
    ASSERT_NE(col, nullptr) << c.file << " " << c.table << "." << c.column;
    EXPECT_EQ(col->type, c.type) << c.table << "." << c.column;
    EXPECT_EQ(col->size, c.size) << c.table << "." << c.column;
    EXPECT_EQ(col->nullable, c.nullable) << c.table << "." << c.column;
  }
}

TEST(ExtractSchema, NamesWithSpacesAndNonAsciiLettersAreReadAndCounted) {
  const SchemaExtractResult north = extract_schema(fixture("apps/Northwind_ProblemsAndFixes.accdb"));
  EXPECT_EQ(north.row_counts.at("Order Details"), 2155);
  const auto& od = north.indexes.at("Order Details");
  std::vector<std::string> pk;
  for (const auto& i : od) {
    if (i.name == "PrimaryKey") pk.push_back(i.column);
  }
  EXPECT_THAT(pk, ElementsAre("OrderID", "ProductID"));  // one entry per key column

  // Swedish column names; the ODBC-linked table is not listed by the driver.
  const SchemaExtractResult sv = extract_schema(fixture("format/odbcLinkerTestV2007.accdb"));
  EXPECT_THAT(sv.tables, ElementsAre("Lokal"));
  EXPECT_NE(find_column(sv, "Lokal", "Användare"), nullptr);
  EXPECT_NE(find_column(sv, "Lokal", "Fysisk plats"), nullptr);
}

TEST(ExtractSchema, EncryptedDatabasesGiveOnePasswordError) {
  for (const char* f : {"format/db2007-enc.accdb", "format/db2013-enc.accdb"}) {
    const SchemaExtractResult r = extract_schema(fixture(f));
    EXPECT_THAT(error_kinds(r), ElementsAre("password_protected")) << f;
    EXPECT_NE(r.errors[0].message.find("password"), std::string::npos);
    EXPECT_THAT(r.tables, IsEmpty());
    EXPECT_THAT(r.columns, IsEmpty());
    EXPECT_THAT(r.row_counts, IsEmpty());
  }
  // An encoded (not protected) Jet 4 file is read normally.
  const SchemaExtractResult enc = extract_schema(fixture("format/db-enc.mdb"));
  EXPECT_THAT(enc.errors, IsEmpty());
  EXPECT_THAT(enc.tables, ElementsAre("Table1"));
  EXPECT_EQ(enc.row_counts.at("Table1"), 2);
}

TEST(ExtractSchema, MissingDriverFailsAllEncodingsWithTheManagersMessage) {
  const SchemaExtractResult r =
      extract_schema_with_driver(fixture("format/testV2003.mdb"), "{Tarnwick Missing Driver}");
  ASSERT_THAT(error_kinds(r), ElementsAre("open_failed_all_encodings"));
  EXPECT_NE(r.errors[0].message.find("Driver Manager"), std::string::npos) << r.errors[0].message;
  EXPECT_THAT(r.tables, IsEmpty());
}

TEST(ExtractSchema, UnreadableFilesGiveAnOpenError) {
  const SchemaExtractResult r = extract_schema("/nonexistent/folder/base.mdb");
  EXPECT_THAT(error_kinds(r), ElementsAre("open_failed_all_encodings"));
  EXPECT_THAT(r.tables, IsEmpty());
}

TEST(SchemaHelpers, SystemNames) {
  struct Case {
    const char* name;
    bool system;
  };
  for (const Case& c : {Case{"MSysObjects", true}, Case{"~TMPCLP123", true}, Case{"f_Parametres", true},
                        Case{"msysobjects", false}, Case{"F_Clients", false}, Case{"Clients_f_", false},
                        Case{"Table1", false}}) {
    EXPECT_EQ(_is_system(c.name), c.system) << c.name;
  }
}

TEST(SchemaHelpers, CountStatementNeverLetsANameOutOfItsBrackets) {
  EXPECT_EQ(_count_sql("Order Details"), "SELECT COUNT(*) FROM [Order Details]");
  EXPECT_EQ(_count_sql("Données [2024"), "SELECT COUNT(*) FROM [Données [2024]");
  EXPECT_EQ(_count_sql("x] ; DROP TABLE [y"), std::nullopt);
  EXPECT_EQ(_count_sql("a\nb"), std::nullopt);
}

TEST(MdbFixups, PasswordReasonFromTheHeader) {
  struct Case {
    const char* file;
    bool protected_;
  };
  for (const Case& c : {Case{"format/db2007-enc.accdb", true}, Case{"format/db2013-enc.accdb", true},
                        Case{"format/db-enc.mdb", false}, Case{"format/queryTestV1997.mdb", false},
                        Case{"format/queryTestV2003.mdb", false}, Case{"format/queryTestV2010.accdb", false},
                        Case{"apps/Northwind_ProblemsAndFixes.accdb", false}}) {
    EXPECT_EQ(mdb_password_reason(fixture(c.file)).has_value(), c.protected_) << c.file;
  }
}

TEST(MdbFixups, IndexNameSanity) {
  EXPECT_TRUE(mdb_sane_index_name("PrimaryKey"));
  EXPECT_TRUE(mdb_sane_index_name("Clé primaire"));
  EXPECT_FALSE(mdb_sane_index_name(""));
  EXPECT_FALSE(mdb_sane_index_name(std::string(".r\x01" "C")));
  EXPECT_FALSE(mdb_sane_index_name("\xff\xfe"));
}
