// Query SQL rebuilt from MSysQueries, through the file backend's QueryDefs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "tarnwick/parsing/mdb/query_sql.hpp"

using namespace mdbtest;
using tarnwick::mdb::QueryRow;
using tarnwick::mdb::rebuild_query_sql;

namespace {

// Lets texts be compared without regard to line breaks and indentation. It also removes spaces
// between words, so exact spacing is checked only by the literal comparisons further down.
std::string without_space(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The parameter is a file name under the format fixtures.
class QueryTypeFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(QueryTypeFixture, NineQueryTypesMatchAccessText) {
  const auto expected = nlohmann::json::parse(read_bytes(fixture("format/queryTest.expected.json")))["queries"];
  auto app = open_app(fixture(std::string("format/") + GetParam()));
  const auto sql = query_sql(*app);
  // Guards against a short or empty expectation file, with which the loop would check little or
  // nothing.
  ASSERT_EQ(expected.size(), 9u);
  for (const auto& [name, lines] : expected.items()) {
    std::string text;
    for (const auto& line : lines) text += line.get<std::string>() + "\n";
    // Fatal, so that a missing query is reported by name before at() would throw.
    ASSERT_TRUE(sql.count(name)) << name;
    EXPECT_EQ(without_space(sql.at(name)), without_space(text)) << name << "\n" << sql.at(name);
  }
}

// The three files are held to the same expected texts, so the rebuild must not depend on the file
// format.
INSTANTIATE_TEST_SUITE_P(ThreeFormats, QueryTypeFixture,
                         ::testing::Values("queryTestV1997.mdb", "queryTestV2003.mdb", "queryTestV2010.accdb"));

TEST(AppQueries, EveryVisibleQueryHasSql) {
  size_t with_join = 0;
  for (const auto& entry : fs::directory_iterator(fixture("apps"))) {
    if (entry.path().extension() != ".accdb") continue;
    auto app = open_app(entry.path().string());
    auto defs = app->CurrentDb()->QueryDefs();
    for (long long i = 0; i < defs->Count(); ++i) {
      auto q = defs->Item(i);
      const std::string name = q->Name();
      // Access gives names beginning with a tilde to hidden queries, such as those behind forms,
      // and these are not part of the check.
      if (name.rfind('~', 0) == 0) continue;
      std::string sql;
      // Fatal, so that the emptiness check after it does not run on a text that was never
      // assigned.
      ASSERT_NO_THROW(sql = q->SQL()) << entry.path() << " " << name;
      EXPECT_FALSE(without_space(sql).empty()) << entry.path() << " " << name;
      if (sql.find(" JOIN ") != std::string::npos) ++with_join;
    }
  }
  EXPECT_GT(with_join, 0u);  // joins survive the rebuild on real applications
}

// Compared character by character, including line breaks. The inner join stays in parentheses, and
// only names containing a space get brackets.
TEST(AppQueries, NestedJoinsOfNorthwind) {
  auto app = open_app(fixture("apps/Northwind_ProblemsAndFixes.accdb"));
  const auto sql = query_sql(*app);
  EXPECT_EQ(sql.at("Employee Sales by Country"),
            "PARAMETERS [Beginning Date] DateTime, [Ending Date] DateTime;\n"
            "SELECT DISTINCTROW Employees.Country, Employees.LastName, Employees.FirstName, Orders.ShippedDate, "
            "Orders.OrderID, [Order Subtotals].Subtotal AS SaleAmount\n"
            "FROM Employees INNER JOIN (Orders INNER JOIN [Order Subtotals] ON Orders.OrderID = [Order Subtotals].OrderID) "
            "ON Employees.EmployeeID = Orders.EmployeeID\n"
            "WHERE (((Orders.ShippedDate) Between [Beginning Date] And [Ending Date]));");
}

// Short form for test rows. The flag defaults to no value, which is different from 0: the
// parameter case below passes 0 explicitly.
QueryRow row(int attribute, uint32_t order, std::string name1 = "", std::string name2 = "", std::string expression = "",
             std::optional<long long> flag = std::nullopt) {
  return QueryRow{attribute, order, std::move(name1), std::move(name2), std::move(expression), flag};
}

struct RebuildCase {
  const char* what;
  // The attribute says which clause a row feeds: 1 query type, 2 parameter, 3 options, 4 other
  // database, 5 table, 6 column, 7 join, 8 condition, 11 sort. Rows may come in any order.
  std::vector<QueryRow> rows;
  const char* sql;
};

TEST(RebuildQuerySql, ClausesAndPredicates) {
  // In the first case the option flag adds up 0x02 for DISTINCT, 0x10 for TOP and 0x20 for
  // PERCENT, and the count " 5" is trimmed. In the join case the conditions numbered 1, 2, 3 come
  // out as z, y, x. The trailing NULs are appended as characters because a string literal would be
  // cut at them.
  const std::vector<RebuildCase> cases = {
      {"top percent, descending order, rows out of order",
       {row(11, 1, "D", "", "T.a"), row(6, 1, "", "", "T.a"), row(5, 1, "T"), row(3, 1, " 5", "", "", 0x02 | 0x10 | 0x20),
        row(1, 1, "", "", "", 1)},
       "SELECT DISTINCT TOP 5 PERCENT T.a\nFROM T\nORDER BY T.a DESC;"},
      {"all fields with owner access, no type row",
       {row(3, 1, "", "", "", 0x01 | 0x04), row(5, 1, "Order Details", "od")},
       "SELECT *\nFROM [Order Details] AS od\nWITH OWNERACCESS OPTION;"},
      {"derived table and alias with a space",
       {row(5, 1, "", "Sub Q", "SELECT a FROM T"), row(6, 1, "Total A", "", "Sum([Sub Q].a)")},
       "SELECT Sum([Sub Q].a) AS [Total A]\nFROM (SELECT a FROM T) AS [Sub Q];"},
      {"repeated join pair combines latest first; third table comma-joined",
       {row(5, 1, "A"), row(5, 2, "B"), row(5, 3, "C"), row(6, 1, "", "", "A.x"),
        row(7, 1, "A", "B", "A.x = B.x", 2), row(7, 2, "A", "B", "A.y = B.y", 2), row(7, 3, "A", "B", "A.z = B.z", 2)},
       "SELECT A.x\nFROM A LEFT JOIN B ON (A.z = B.z) AND (A.y = B.y) AND (A.x = B.x), C;"},
      {"make-table into another database",
       {row(1, 1, "Archive", "", "", 2), row(4, 1, "C:\\old.mdb"), row(5, 1, "T"), row(6, 1, "", "", "T.a")},
       "SELECT T.a INTO Archive IN 'C:\\old.mdb'\nFROM T;"},
      {"parameter named by an expression stays as written",
       {row(2, 1, "[Forms]![f]![c]", "", "", 0), row(5, 1, "T"), row(6, 1, "", "", "T.a"),
        row(8, 1, "", "", "T.a=[Forms]![f]![c]")},
       "PARAMETERS [Forms]![f]![c] Value;\nSELECT T.a\nFROM T\nWHERE T.a=[Forms]![f]![c];"},
      {"union without predicate row, part ending with ';', trailing NUL",
       {row(1, 1, "", "", "", 9), row(5, 1, "", "X7YZ_____1", "SELECT a FROM T;"),
        row(5, 2, "", "X7YZ_____2", std::string("SELECT a FROM U") + '\0')},
       "SELECT a FROM T\nUNION\nSELECT a FROM U;"},
      {"pass-through text kept verbatim, connect string left out",
       {row(1, 1, "ODBC;DSN=x;PWD=secret", "", std::string("EXEC dbo.p 1  ") + '\0', 8)},
       "EXEC dbo.p 1"},
  };
  // The comparison is exact, so spacing, line breaks and the closing semicolon count. A
  // pass-through text gets no semicolon, since it belongs to the server.
  for (const auto& c : cases) EXPECT_EQ(rebuild_query_sql(c.rows), c.sql) << c.what;
}

}  // namespace
