// The data profile on tables built here (a row source in memory): the
// figures of a column, the bounded summaries past their exact range, and each
// data rule on the smallest table that shows it, for both targets.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/profile/profiler.hpp"
#include "tarnwick/profile/sketch.hpp"

using namespace tarnwick;
using namespace tarnwick::profile;

namespace {

using Cell = std::optional<std::string>;
// A null cell, kept distinct from an empty string: column S in the first test holds one of each,
// and only the empty string counts toward its empty share and minimum length.
const Cell NUL = std::nullopt;

// The cells of a row follow the order of columns, since for_each_row finds the type of cell i in
// columns[i]; a row may not have more cells than there are columns.
struct MemTable {
  std::vector<mdb::Column> columns;
  std::vector<std::vector<Cell>> rows;
};

// Stands in for a database file: profile_rows reads the tables through the RowSource interface, so
// a test controls every cell. Asking for the columns or rows of an unknown table throws from at().
class MemRows : public RowSource {
 public:
  std::map<std::string, MemTable> tables;
  bool has_table(std::string_view t) const override { return tables.count(std::string(t)) > 0; }
  std::vector<mdb::Column> columns(std::string_view t) const override { return tables.at(std::string(t)).columns; }
  void for_each_row(std::string_view t, const std::function<bool(const std::vector<mdb::Value>&)>& fn) const override {
    const auto& table = tables.at(std::string(t));
    for (const auto& r : table.rows) {
      std::vector<mdb::Value> values;
      for (size_t i = 0; i < r.size(); ++i) {
        // A null cell is pushed as this untouched Value, so the tests rely on a default Value
        // being null.
        mdb::Value v;
        if (r[i]) {
          v.null = false;
          v.text = *r[i];
          const int type = table.columns[i].type;
          // Only the whole-number types also fill integer, and their text must parse or stoll
          // throws. Doubles, decimals and dates travel as text alone, which lets a case hold "inf"
          // or "nan".
          if (type == mdb::COL_BYTE || type == mdb::COL_INT || type == mdb::COL_LONG) v.integer = std::stoll(*r[i]);
        }
        values.push_back(std::move(v));
      }
      // A false from the callback ends the scan of this table, so a reader can stop early without
      // walking the remaining rows.
      if (!fn(values)) return;
    }
  }
};

mdb::Column col(const std::string& name, int type) {
  mdb::Column c;
  c.name = name;
  c.type = type;
  return c;
}

// Describes the planned column by type name and size, while col() describes the stored one by type
// code. A test gives both for each column, in the same order.
ColumnPlan plan_col(const std::string& name, const std::string& type, long long size = 0, bool required = false) {
  ColumnPlan c;
  c.name = name;
  c.type = type;
  c.size = size;
  c.required = required;
  return c;
}

// A database of the tables added, each with its plan.
struct Fixture {
  MemRows rows;
  DatabasePlan plan;
  // Stores the rows under the name and appends the matching plan. The returned reference points
  // into plan.tables, so add indexes through it before the next call to table(): that push_back
  // may move the elements and leave it dangling. Use each name once, because a repeated name would
  // replace the rows yet add a second plan.
  TablePlan& table(const std::string& name, std::vector<mdb::Column> columns, std::vector<ColumnPlan> plans,
                   std::vector<std::vector<Cell>> data) {
    rows.tables[name] = {std::move(columns), std::move(data)};
    TablePlan t;
    // Ids follow the order of adding: 1 for the first table, 2 for the second.
    t.object_id = static_cast<std::int64_t>(plan.tables.size() + 1);
    t.name = name;
    t.columns = std::move(plans);
    plan.tables.push_back(std::move(t));
    return plan.tables.back();
  }
  // A sample of 0 reads every row. Several tests call this twice on one fixture to compare the
  // targets on the same data.
  DatabaseProfile run(const std::string& target = "sqlserver", long long sample = 0) {
    ProfileOptions o;
    o.target = target;
    o.sample = sample;
    return profile_rows(plan, rows, o);
  }
};

// Returns the first issue of the rule, on any table when table is empty, or nullptr when none was
// filed. The pointer leads into p, so p must outlive its use.
const DataIssue* find(const DatabaseProfile& p, const std::string& rule, const std::string& table = "") {
  for (const auto& i : p.issues)
    if (i.rule_id == rule && (table.empty() || i.table == table)) return &i;
  return nullptr;
}
// Looks at the column name only and takes the first match in any table, so it suits tests with a
// single table. A missing column throws, which fails the test instead of handing back a bad
// reference.
const ColumnProfile& column(const DatabaseProfile& p, const std::string& name) {
  for (const auto& c : p.columns)
    if (c.column == name) return c;
  throw std::runtime_error("no column " + name);
}

IndexPlan primary(std::vector<std::string> cols) { return {"PrimaryKey", std::move(cols), true, true}; }

}  // namespace

TEST(ProfileColumns, FiguresOfEachKindOfColumn) {
  Fixture f;
  auto& t = f.table("T", {col("ID", mdb::COL_LONG), col("N", mdb::COL_LONG), col("S", mdb::COL_TEXT), col("D", mdb::COL_DATETIME)},
                    {plan_col("ID", "LONG"), plan_col("N", "LONG"), plan_col("S", "TEXT", 50), plan_col("D", "DATETIME")},
                    {{"1", "5", "abc", "2001-02-03 00:00:00"},
                     {"2", "200", "", "1999-12-31 00:00:00"},
                     {"3", NUL, "été", NUL},
                     {"4", "5", "abc", "2010-01-01 00:00:00"},
                     {"5", "-1", NUL, "2005-06-07 00:00:00"}});
  t.indexes.push_back(primary({"ID"}));
  const auto p = f.run();

  const auto& n = column(p, "N");
  EXPECT_EQ(n.rows, 5);
  EXPECT_EQ(n.nulls, 1);
  // The values 5, 200 and -1; the null is not a value and the second 5 adds nothing.
  EXPECT_EQ(n.distinct, 3);
  EXPECT_FALSE(n.distinct_estimated);
  EXPECT_EQ(n.min_value, "-1");
  EXPECT_EQ(n.max_value, "200");  // by value, not by text
  ASSERT_EQ(n.top.size(), 3u);
  EXPECT_EQ(n.top[0], (std::pair<std::string, long long>{"5", 2}));
  EXPECT_EQ(n.narrower_type, "INTEGER");  // -1..200 fits a 16-bit integer, not a byte

  const auto& s = column(p, "S");
  EXPECT_EQ(s.min_length, 0);
  EXPECT_EQ(s.max_length, 3);  // "été" is three characters, five bytes
  // Lengths 3, 0, 3 and 3 over the four rows that are not null. The empty string counts as a value
  // here, and gives the 1 in 4 below.
  EXPECT_DOUBLE_EQ(*s.mean_length, 9.0 / 4.0);
  EXPECT_DOUBLE_EQ(*s.empty_share, 0.25);
  EXPECT_EQ(s.narrower_type, "TEXT(3)");
  EXPECT_EQ(s.min_value, "");
  EXPECT_EQ(s.max_value, "été");

  const auto& d = column(p, "D");
  EXPECT_EQ(d.min_value, "1999-12-31 00:00:00");
  EXPECT_EQ(d.max_value, "2010-01-01 00:00:00");
  // Every time in D is midnight, so dropping the time part loses nothing.
  EXPECT_EQ(d.narrower_type, "DATE");
  EXPECT_FALSE(d.empty_share.has_value());
  EXPECT_EQ(column(p, "ID").narrower_type, "BYTE");
}

TEST(ProfileColumns, PastTheExactRangeCountsAreEstimatedAndBounded) {
  Fixture f;
  std::vector<std::vector<Cell>> data;
  // K runs through 20000 values and starts again, so its true distinct count is known. V is "hot"
  // on every third row from row 0, which makes 16667 of 50000, and a different number on each
  // other row, far more values than an exact table holds.
  for (int i = 0; i < 50000; ++i) data.push_back({std::to_string(i % 20000), i % 3 == 0 ? Cell("hot") : Cell(std::to_string(i))});
  f.table("T", {col("K", mdb::COL_LONG), col("V", mdb::COL_TEXT)}, {plan_col("K", "LONG"), plan_col("V", "TEXT", 20)}, data);
  const auto p = f.run();
  const auto& k = column(p, "K");
  EXPECT_TRUE(k.distinct_estimated);
  // Accepts 19000 to 21000.
  EXPECT_NEAR(static_cast<double>(k.distinct), 20000.0, 20000.0 * 0.05);
  const auto& v = column(p, "V");
  EXPECT_TRUE(v.top_estimated);
  ASSERT_FALSE(v.top.empty());
  EXPECT_EQ(v.top[0].first, "hot");  // seen early: counted on after the table froze
  EXPECT_EQ(v.top[0].second, 16667);

  // Under the limit the distinct count is exact.
  FrequencyTable small;
  // Exactly 4096 different values still fit. The next new one ends exactness and is not admitted,
  // so distinct() stays at 4096.
  for (int i = 0; i < 4096; ++i) small.add(std::to_string(i));
  EXPECT_TRUE(small.exact());
  small.add("one more");
  EXPECT_FALSE(small.exact());
  EXPECT_EQ(small.distinct(), 4096u);
}

TEST(ProfileRelations, OrphansAndCaseOnlyMatchesAsAccessCompares) {
  // The same data runs with a formal relation and one that is not: the findings are the same, and
  // only the severity of the orphans changes.
  for (bool formal : {true, false}) {
    Fixture f;
    auto& parent = f.table("Customers", {col("Code", mdb::COL_TEXT)}, {plan_col("Code", "TEXT", 10)},
                           {{"ABC"}, {"def "}, {"Ghi"}});
    parent.indexes.push_back(primary({"Code"}));
    // The parent's index is already set at this point; this call may invalidate the parent
    // reference.
    auto& child = f.table("Orders", {col("ID", mdb::COL_LONG), col("Cust", mdb::COL_TEXT)},
                          {plan_col("ID", "LONG"), plan_col("Cust", "TEXT", 10)},
                          {{"1", "ABC"}, {"2", "abc"}, {"3", "def"}, {"4", "XYZ"}, {"5", "XYZ"}, {"6", NUL}, {"7", "Ghi"}, {"8", "q"}});
    child.indexes.push_back(primary({"ID"}));
    f.plan.relations.push_back({formal, "rel", "Customers", "Orders", {"Code"}, {"Cust"}});

    const auto pg = f.run("postgresql");
    const auto* orphans = find(pg, "orphan_rows");
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(orphans, nullptr);
    EXPECT_EQ(orphans->table, "Orders");
    EXPECT_EQ(orphans->rows_affected, 3);  // XYZ twice and q; the null key is not checked
    // Examples list each missing value once, while rows_affected counts rows: XYZ appears once
    // here but counts for two.
    EXPECT_EQ(orphans->examples, (std::vector<std::string>{"XYZ", "q"}));
    EXPECT_EQ(orphans->severity, formal ? "bloquant" : "a_reprendre");
    const auto* case_only = find(pg, "case_only_match");
    ASSERT_NE(case_only, nullptr);
    EXPECT_EQ(case_only->rows_affected, 2);  // "abc" and "def" against "def "
    EXPECT_EQ(case_only->examples, (std::vector<std::string>{"abc", "def"}));

    // SQL Server compares as Access does: only the orphans remain.
    const auto ss = f.run("sqlserver");
    EXPECT_NE(find(ss, "orphan_rows"), nullptr);
    EXPECT_EQ(find(ss, "case_only_match"), nullptr);
  }
}

TEST(ProfileRelations, TwoColumnKeysMatchOnBothColumns) {
  Fixture f;
  f.table("P", {col("A", mdb::COL_LONG), col("B", mdb::COL_TEXT)}, {plan_col("A", "LONG"), plan_col("B", "TEXT", 5)},
          {{"1", "x"}, {"2", "y"}});
  // The first row matches exactly. In the second, 1 and y both occur in P but never on the same
  // row, so it is an orphan. The third differs from (2, y) by case only.
  f.table("C", {col("A", mdb::COL_LONG), col("B", mdb::COL_TEXT)}, {plan_col("A", "LONG"), plan_col("B", "TEXT", 5)},
          {{"1", "x"}, {"1", "y"}, {"2", "Y"}});
  f.plan.relations.push_back({true, "r", "P", "C", {"A", "B"}, {"A", "B"}});
  const auto p = f.run("postgresql");
  ASSERT_NE(find(p, "orphan_rows"), nullptr);
  // The parts of a key are joined with "|" in the examples.
  EXPECT_EQ(find(p, "orphan_rows")->examples, (std::vector<std::string>{"1|y"}));
  ASSERT_NE(find(p, "case_only_match"), nullptr);
  EXPECT_EQ(find(p, "case_only_match")->examples, (std::vector<std::string>{"2|Y"}));
}

TEST(ProfileRules, EachValueRuleOnItsSmallestTable) {
  // One table row of the test: a single column V, its values, and what to expect. The fields rows
  // and examples are read only when rule is set.
  struct Case {
    const char* name;
    mdb::Column column;
    ColumnPlan plan;
    std::vector<Cell> values;
    const char* target;
    const char* rule;         // expected rule on the column, nullptr: none of `absent`
    long long rows;
    std::vector<std::string> examples;
    const char* absent;       // a rule that must not be filed
  };
  ColumnPlan validated = plan_col("V", "TEXT", 10);
  // The column is not marked required; the Is Not Null in its rule alone must make the null count
  // as required_null.
  validated.validation_rule = "Is Not Null And <> 'x'";
  ColumnPlan money = plan_col("V", "DECIMAL");
  // Four digits with two decimals reach 99.99 at most, so 123.45 overflows while -99.00 fits.
  money.precision = 4;
  money.scale = 2;
  // The length given with "a\0b" keeps the zero character, since a plain literal would end at "a".
  // In the "too long" case "éé" is four bytes but two characters, so it passes a size of 3. Tab,
  // carriage return and line feed are not reported as control characters.
  const std::vector<Case> cases = {
      {"required", col("V", mdb::COL_TEXT), plan_col("V", "TEXT", 10, true), {"a", NUL, NUL}, "sqlserver", "required_null", 2, {"2", "3"}, nullptr},
      {"validation", col("V", mdb::COL_TEXT), validated, {NUL, "b"}, "postgresql", "required_null", 1, {"1"}, nullptr},
      {"optional", col("V", mdb::COL_TEXT), plan_col("V", "TEXT", 10), {NUL, NUL}, "sqlserver", nullptr, 0, {}, "required_null"},
      {"dates sqlserver", col("V", mdb::COL_DATETIME), plan_col("V", "DATETIME"),
       {"1700-01-01 00:00:00", "2000-01-01 00:00:00", "0099-05-01 00:00:00"}, "sqlserver", "date_out_of_range", 2,
       {"1 : 1700-01-01 00:00:00", "3 : 0099-05-01 00:00:00"}, nullptr},
      {"dates postgresql", col("V", mdb::COL_DATETIME), plan_col("V", "DATETIME"),
       {"1700-01-01 00:00:00", "2000-01-01 00:00:00", "0099-05-01 00:00:00"}, "postgresql", "date_out_of_range", 1,
       {"3 : 0099-05-01 00:00:00"}, nullptr},
      {"too long", col("V", mdb::COL_TEXT), plan_col("V", "TEXT", 3), {"abcd", "abc", "éééé", "éé"}, "postgresql",
       "text_too_long", 2, {"1", "3"}, nullptr},
      {"nul postgresql", col("V", mdb::COL_TEXT), plan_col("V", "TEXT", 10), {std::string("a\0b", 3), "ab"}, "postgresql",
       "nul_character", 1, {"1"}, nullptr},
      {"nul sqlserver", col("V", mdb::COL_TEXT), plan_col("V", "TEXT", 10), {std::string("a\0b", 3)}, "sqlserver", nullptr, 0,
       {}, "nul_character"},
      {"control", col("V", mdb::COL_MEMO), plan_col("V", "MEMO"), {"a\x07", "tab\tand\r\nlines"}, "sqlserver",
       "control_character", 1, {"1"}, nullptr},
      {"decimal sqlserver", col("V", mdb::COL_NUMERIC), money, {"123.45", "12.34", "-99.00"}, "sqlserver", "number_overflow",
       1, {"1"}, nullptr},
      {"decimal postgresql", col("V", mdb::COL_NUMERIC), money, {"123.45"}, "postgresql", nullptr, 0, {}, "number_overflow"},
      {"infinite double", col("V", mdb::COL_DOUBLE), plan_col("V", "DOUBLE"), {"inf", "1.5", "nan"}, "sqlserver",
       "number_overflow", 2, {"1", "3"}, nullptr},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all cases share the lines below.
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<std::vector<Cell>> data;
    // IDs count from 1 and form the primary key, so the examples name a row by its ID: "3" is the
    // third value of the case.
    for (size_t i = 0; i < c.values.size(); ++i) data.push_back({std::to_string(i + 1), c.values[i]});
    auto& t = f.table("T", {col("ID", mdb::COL_LONG), c.column}, {plan_col("ID", "LONG"), c.plan}, data);
    t.indexes.push_back(primary({"ID"}));
    const auto p = f.run(c.target);
    if (c.rule) {
      const auto* i = find(p, c.rule);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(i->column, "V");
      EXPECT_EQ(i->rows_affected, c.rows);
      EXPECT_EQ(i->examples, c.examples);
    }
    if (c.absent) EXPECT_EQ(find(p, c.absent), nullptr);
  }
}

TEST(ProfileRules, KeysTablesAndColumns) {
  Fixture f;
  // Primary key values equal without case or trailing spaces.
  auto& k = f.table("K", {col("Code", mdb::COL_TEXT), col("Alt", mdb::COL_TEXT)},
                    {plan_col("Code", "TEXT", 10), plan_col("Alt", "TEXT", 10)},
                    {{"Abc", NUL}, {"abc", NUL}, {"abc  ", "z"}, {"x", NUL}});
  k.indexes.push_back(primary({"Code"}));
  k.indexes.push_back({"Alt", {"Alt"}, true, false});
  // No key, duplicate rows 2 and 4.
  f.table("Nokey", {col("A", mdb::COL_LONG), col("B", mdb::COL_TEXT)}, {plan_col("A", "LONG"), plan_col("B", "TEXT", 5)},
          {{"1", "a"}, {"1", "a"}, {"2", "b"}, {"1", "a"}, {"1", NUL}});
  f.table("Empty", {col("A", mdb::COL_LONG)}, {plan_col("A", "LONG")}, {});
  // 60 rows: a code typed as text, a constant and an empty column.
  std::vector<std::vector<Cell>> data;
  // Each city comes 20 times in 60 rows, few values repeated often. Flag is 1 throughout and Note
  // is null throughout, and both end up as unused_column.
  for (int i = 0; i < 60; ++i) data.push_back({std::to_string(i), i % 3 == 0 ? "Paris" : i % 3 == 1 ? "Lyon" : "Nice", "1", NUL});
  auto& w = f.table("Wide", {col("ID", mdb::COL_LONG), col("City", mdb::COL_TEXT), col("Flag", mdb::COL_LONG), col("Note", mdb::COL_TEXT)},
                    {plan_col("ID", "LONG"), plan_col("City", "TEXT", 20), plan_col("Flag", "LONG"), plan_col("Note", "TEXT", 20)},
                    data);
  w.indexes.push_back(primary({"ID"}));

  const auto ss = f.run("sqlserver");
  const auto* dup = find(ss, "duplicate_key_case", "K");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->rows_affected, 2);
  EXPECT_EQ(dup->examples, (std::vector<std::string>{"abc", "abc  "}));
  const auto* nulls = find(ss, "unique_multiple_null", "K");
  ASSERT_NE(nulls, nullptr);
  EXPECT_EQ(nulls->rows_affected, 3);
  EXPECT_EQ(find(f.run("postgresql"), "unique_multiple_null"), nullptr);  // PostgreSQL keeps NULLs distinct

  const auto* nokey = find(ss, "table_without_key", "Nokey");
  ASSERT_NE(nokey, nullptr);
  EXPECT_EQ(nokey->rows_affected, 2);
  EXPECT_EQ(nokey->examples, (std::vector<std::string>{"ligne 2", "ligne 4"}));
  EXPECT_EQ(find(ss, "table_without_key", "K"), nullptr);
  EXPECT_NE(find(ss, "empty_table", "Empty"), nullptr);
  EXPECT_EQ(find(ss, "empty_table", "K"), nullptr);

  // Comparing the whole map also shows that nothing was filed on ID, since any such issue would
  // add an entry.
  std::map<std::string, std::string> wide;
  for (const auto& i : ss.issues)
    if (i.table == "Wide") wide[i.column] = i.rule_id;
  EXPECT_EQ(wide, (std::map<std::string, std::string>{{"City", "free_text_code"}, {"Flag", "unused_column"}, {"Note", "unused_column"}}));
}

TEST(ProfileRules, SampleStopsEachTableAndKeyFormIsAccessComparison) {
  Fixture f;
  f.table("T", {col("A", mdb::COL_LONG)}, {plan_col("A", "LONG")}, {{"1"}, {"2"}, {"3"}, {"4"}});
  // The scan ends after two of the four rows, and both the column and the whole profile count only
  // the rows read.
  const auto p = f.run("sqlserver", 2);
  EXPECT_EQ(column(p, "A").rows, 2);
  EXPECT_EQ(p.rows, 2);

  // Lower case applies to accented letters as well, and trailing spaces go.
  EXPECT_EQ(access_key_form("ÉTÉ  "), "été");
  // Spaces are dropped before each \x1e, not only at the end of the text. The literals are split
  // because C is a hex digit: written together, "\x1eC" would be read as one longer escape.
  EXPECT_EQ(access_key_form(std::string("Ab \x1e") + "C  \x1e"), std::string("ab\x1e") + "c\x1e");
}
