// What a migration needs of columns, indexes, relations and objects, read
// from the file by the schema stage, on known columns of the fixtures.
// Values checked against the files (mdb-schema for precision and scale,
// MSysObjects through mdb-export for dates, the column property blocks).
#include <gtest/gtest.h>

#include <filesystem>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// Each database is extracted at most once per test run and kept under its path relative to
// TARNWICK_FIXTURES. The cache is a std::map, whose entries do not move when others are added, so
// references and pointers into a result stay valid until the program ends; column() and the tests
// below rely on that. If extraction throws, nothing is stored and the next call tries again.
const SchemaExtractResult& schema_of(const std::string& file) {
  static std::map<std::string, SchemaExtractResult> cache;
  auto it = cache.find(file);
  if (it == cache.end()) it = cache.emplace(file, extract_schema_direct((fs::path(TARNWICK_FIXTURES) / file).string())).first;
  return it->second;
}

// Looks the table up first, then scans its columns for an exact name. Null means that either the
// table or the column is missing, so callers must check before dereferencing. The pointer refers
// into the schema cached by schema_of and must not be freed.
const SchemaColumn* column(const std::string& file, const std::string& table, const std::string& name) {
  const auto& s = schema_of(file);
  auto t = s.columns.find(table);
  if (t == s.columns.end()) return nullptr;
  for (const auto& c : t->second)
    if (c.name == name) return &c;
  return nullptr;
}

// Each row pins all facts of one column as a single JSON string, so key order, spacing and the
// difference between null and false all count. A fact added to the JSON output has to be added to
// every row that has a string.
TEST(MigrationFacts, KnownColumns) {
  struct Case {
    const char *file, *table, *column, *facts;
  } cases[] = {
      {"apps/DAOExamples_2007.accdb", "tblDecimal", "ADecimalValue",
       R"j({"precision": 18, "scale": 4, "autonumber": false, "default_value": "0", "validation_rule": null, "validation_text": null, "required": false, "allow_zero_length": null, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
      {"apps/ExcelAnalysis.accdb", "Order Details", "Quantity",
       R"j({"precision": 18, "scale": 4, "autonumber": false, "default_value": "0", "validation_rule": null, "validation_text": null, "required": true, "allow_zero_length": null, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
      {"wild/hanbai_kanri.accdb", "入金予定データ", "伝票番号", nullptr},  // Decimal(18, 0): checked below
      {"apps/DAOExamples_2007.accdb", "ContractEmployees", "ContractEmployeeID",
       R"j({"precision": null, "scale": null, "autonumber": true, "default_value": null, "validation_rule": null, "validation_text": null, "required": false, "allow_zero_length": null, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
      {"apps/DAOExamples_2007.accdb", "ContractEmployees", "BirthDate",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": null, "validation_rule": "<Date()", "validation_text": "Birth date can't be in the future.", "required": false, "allow_zero_length": null, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
      {"apps/DAOExamples_2007.accdb", "ContractEmployees", "LastName",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": null, "validation_rule": null, "validation_text": null, "required": true, "allow_zero_length": false, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
      {"apps/DAOExamples_2007.accdb", "Customers", "Web Page",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": null, "validation_rule": null, "validation_text": null, "required": false, "allow_zero_length": false, "expression": null, "hyperlink": true, "rich_text": false, "append_only": false})j"},
      {"apps/DAOExamples_2007.accdb", "Customers", "Notes",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": null, "validation_rule": null, "validation_text": null, "required": false, "allow_zero_length": false, "expression": null, "hyperlink": false, "rich_text": true, "append_only": false})j"},
      {"apps/ExcelAnalysis.accdb", "Orders", "Notes",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": null, "validation_rule": null, "validation_text": null, "required": false, "allow_zero_length": false, "expression": null, "hyperlink": false, "rich_text": false, "append_only": true})j"},
      // Jet 3 keeps a code page where Jet 4 keeps a decimal's precision: a
      // currency column has neither precision nor scale.
      {"wild/Nwind97.mdb", "Products", "UnitPrice",
       R"j({"precision": null, "scale": null, "autonumber": false, "default_value": "0", "validation_rule": ">=0", "validation_text": "You must enter a positive number.", "required": false, "allow_zero_length": null, "expression": null, "hyperlink": false, "rich_text": false, "append_only": false})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.table + "." + c.column);
    const SchemaColumn* col = column(c.file, c.table, c.column);
    // Fatal on purpose: the next line dereferences the pointer. A missing column therefore also
    // ends the test for the rows after it.
    ASSERT_NE(col, nullptr);
    ASSERT_TRUE(col->facts.has_value());
    // A row without a JSON string is checked for precision 18 and scale 0 only. The numbers are
    // fixed here, so a second such row would be held to the same pair.
    if (!c.facts) {
      EXPECT_EQ(col->facts->precision, 18);
      EXPECT_EQ(col->facts->scale, 0);
      continue;
    }
    EXPECT_EQ(json_text(to_json(*col->facts)), c.facts);
  }
}

// Walks every index of every table in the file, so an index without a primary flag fails even when
// its table is of no special interest.
TEST(MigrationFacts, PrimaryKeysFromTheIndexFlag) {
  const auto& s = schema_of("apps/DAOExamples_2007.accdb");
  int primaries = 0;
  for (const auto& [table, indexes] : s.indexes)
    for (const auto& x : indexes) {
      // Must stay fatal, because the flag is dereferenced below and reading an empty optional is
      // undefined.
      ASSERT_TRUE(x.primary.has_value()) << table << " " << x.name;
      if (*x.primary) {
        ++primaries;
        EXPECT_TRUE(x.unique) << table << " " << x.name;
      }
      // A name is not a flag: "PrimaryKey1" on column PrimaryKey is an ordinary index.
      if (x.name == "PrimaryKey1") EXPECT_FALSE(*x.primary);
    }
  // Without this count the test would also pass if no index were read or none were marked primary.
  EXPECT_GT(primaries, 0);
}

// The first two rows each set just one cascade flag, a different one in each, so swapping update
// and delete in the reader fails both. The third has neither enforcement nor cascades.
TEST(MigrationFacts, RelationRules) {
  struct Case {
    const char *file, *relation;
    bool enforced, cascade_update, cascade_delete;
  } cases[] = {
      {"format/indexTestV2007.accdb", "Table2Table1", true, false, true},
      {"format/indexTestV2007.accdb", "Table3Table1", true, true, false},
      {"apps/DAOExamples_2007.accdb", "{FDC4093C-5019-4234-A42F-9680EAD24111}", false, false, false},
      {"apps/DAOExamples_2007.accdb", "{57695766-2764-4651-92BA-4D6567AAC80C}", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relation);
    const auto& rels = schema_of(c.file).relations;
    auto it = rels.find(c.relation);
    ASSERT_NE(it, rels.end());
    EXPECT_EQ(it->second.enforced, c.enforced);
    EXPECT_EQ(it->second.cascade_update, c.cascade_update);
    EXPECT_EQ(it->second.cascade_delete, c.cascade_delete);
  }
}

// Nine query names are looked up in each of three files, 27 combinations, so the same type must
// come out of every file format. Exact dates are then checked for one query, and a table serves as
// the counterexample.
TEST(MigrationFacts, QueryTypesAndDatesFromTheCatalogue) {
  const std::pair<const char*, const char*> types[] = {
      {"SelectQuery", "select"},     {"UnionQuery", "union"},   {"CrosstabQuery", "crosstab"},
      {"PassthroughQuery", "passthrough"}, {"AppendQuery", "append"}, {"UpdateQuery", "update"},
      {"DeleteQuery", "delete"},     {"MakeTableQuery", "maketable"}, {"DataDefinitionQuery", "ddl"},
  };
  for (const char* file : {"format/queryTestV1997.mdb", "format/queryTestV2003.mdb", "format/queryTestV2010.accdb"}) {
    for (const auto& [name, type] : types) {
      SCOPED_TRACE(std::string(file) + " " + name);
      // Points into the cached schema, so it outlives the loop. If several queries shared the
      // name, the last would be the one checked.
      const ObjectFacts* found = nullptr;
      for (const auto& o : schema_of(file).objects)
        if (o.kind == "query" && o.name == name) found = &o;
      ASSERT_NE(found, nullptr);
      // An empty query type compares unequal to the expected text, so it fails here without being
      // dereferenced.
      EXPECT_EQ(found->query_type, type);
      // Only the presence of both dates is checked for all queries; their values are compared
      // further down.
      EXPECT_TRUE(found->date_created && found->date_updated);
    }
  }
  // MSysObjects of queryTestV2010: SelectQuery 2009-05-26 21:14:20 / 2009-05-28 08:37:23.
  for (const auto& o : schema_of("format/queryTestV2010.accdb").objects)
    if (o.name == "SelectQuery") {
      // The catalogue's "2009-05-26 21:14:20" is expected with a T between date and time. This
      // loop would pass silently if nothing matched, but the checks above have already required a
      // query of this name in the same file.
      EXPECT_EQ(o.date_created, "2009-05-26T21:14:20");
      EXPECT_EQ(o.date_updated, "2009-05-28T08:37:23");
    }
  // Tables carry dates, no query type.
  bool table_seen = false;
  // The flag records that Table1 was found; otherwise a schema without it would skip both
  // expectations and still pass.
  for (const auto& o : schema_of("format/queryTestV2010.accdb").objects)
    if (o.kind == "table" && o.name == "Table1") {
      table_seen = true;
      EXPECT_FALSE(o.query_type.has_value());
      EXPECT_TRUE(o.date_created.has_value());
    }
  EXPECT_TRUE(table_seen);
}

}  // namespace
