// migrate-trial on a PostgreSQL server of the test's own (initdb and pg_ctl
// from the Debian packages, in a temporary folder, on a free local port),
// over a project scanned from a real Access file.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "pgtrial/local_postgres.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/complex_values.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/pgtrial/data_copy.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"
#include "tarnwick/pgtrial/server.hpp"
#include "tarnwick/pgtrial/trials.hpp"
#include "tarnwick/pgtrial/value_checks.hpp"
#include "query_cases.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

using tarnwick::testing::free_port;
using tarnwick::testing::PG_BIN;
using tarnwick::testing::run;

const char* PASSWORD = "Secr3t-pw";

// The shared cluster, its queries failing the test on a server error.
class TestPostgres : public tarnwick::testing::LocalPostgres {
 public:
  TestPostgres() : LocalPostgres(PASSWORD) {}
  // Every row of a query, its fields joined by '|' (NULL as empty).
  std::multiset<std::string> rows(const std::string& sql) {
    std::vector<std::string> rows;
    std::string error;
    if (!query(sql, rows, error)) ADD_FAILURE() << sql << ": " << error;
    return {rows.begin(), rows.end()};
  }
  // First column of the first row, or "" (and a failed expectation on a
  // server error).
  std::string scalar(const std::string& sql) {
    std::vector<std::string> rows;
    std::string error;
    if (!query(sql, rows, error)) ADD_FAILURE() << sql << ": " << error;
    return rows.empty() ? "" : rows.front().substr(0, rows.front().find('|'));
  }
};

// Rows of a SELECT run by the mdbtools ODBC driver on an Access file, fields
// joined by '|' (NULL as empty); nullopt with `why` when the driver is not
// there or refuses the statement.
std::optional<std::multiset<std::string>> odbc_rows(const fs::path& file, const std::string& sql, std::string& why) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  std::shared_ptr<void> cleanup(nullptr, [&](void*) {
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  });
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void*>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string conn = "DRIVER={MDBTools};DBQ=" + file.string() + ";";
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(conn.data()), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT))) {
    why = "pilote ODBC MDBTools indisponible";
    return std::nullopt;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  std::string text = sql;
  if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) {
    why = "requete refusee par le pilote : " + sql;
    return std::nullopt;
  }
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  std::multiset<std::string> rows;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    std::string line;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      char buf[4096];
      SQLLEN len = 0;
      SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &len);
      line += (c > 1 ? "|" : "") + (len == SQL_NULL_DATA ? std::string() : std::string(buf));
    }
    rows.insert(std::move(line));
  }
  return rows;
}

// Northwind's "Product Sales for <year>" (with the shipped quarter or not),
// "Category Sales for <year>", "Quarterly Orders by Product", and "Order
// Subtotals" and the ExtendedPrice of "Order Details Extended" (every order,
// whatever its year) worked out
// from the rows the project's reader gives from the Access file:
// Sum(CCur(UnitPrice*Quantity*(1-Discount)/100)*100) per category and product
// over the orders shipped that year, and per product, customer and quarter
// over the orders placed that year. 1 - Discount (an Integer and a Single)
// in Single, as Access works it out, the rest in double precision; CCur as
// Automation converts a Double: scaled by 10000, rounded half to even.
struct NorthwindSales {
  std::multiset<std::string> by_product, by_category, crosstab, by_order, by_detail;
};
NorthwindSales northwind_sales(const mdb::Database& file, const std::string& year, bool shipped_quarter) {
  const mdb::TableData products = file.read_table("Products"), categories = file.read_table("Categories"),
                       orders = file.read_table("Orders"), details = file.read_table("Order Details");
  std::map<long long, std::string> category, shipped, ordered, customer;
  std::map<long long, std::pair<long long, std::string>> product;
  for (size_t i = 0; i < categories.rows.size(); ++i)
    category[categories.at(i, "CategoryID").as_int()] = categories.at(i, "CategoryName").text;
  for (size_t i = 0; i < products.rows.size(); ++i)
    product[products.at(i, "ProductID").as_int()] = {products.at(i, "CategoryID").as_int(), products.at(i, "ProductName").text};
  for (size_t i = 0; i < orders.rows.size(); ++i) {
    const long long id = orders.at(i, "OrderID").as_int();
    if (!orders.at(i, "ShippedDate").null) shipped[id] = orders.at(i, "ShippedDate").text;
    if (!orders.at(i, "OrderDate").null) ordered[id] = orders.at(i, "OrderDate").text;
    customer[id] = orders.at(i, "CustomerID").text;
  }
  // one detail's CCur(...)*100, in ten-thousandths
  auto amount = [&](size_t i) {
    const double price = std::stod(details.at(i, "UnitPrice").text) * static_cast<double>(details.at(i, "Quantity").as_int());
    const float kept = 1.0f - std::stof(details.at(i, "Discount").text);
    const double p = price * static_cast<double>(kept) / 100 * 10000;
    const double f = std::floor(p);
    return static_cast<long long>(p - f > 0.5 ? f + 1 : p - f < 0.5 ? f : std::fmod(f, 2) == 0 ? f : f + 1) * 100;
  };
  auto money = [](long long v) {
    char out[40];
    std::snprintf(out, sizeof out, "%lld.%04lld", v / 10000, v % 10000);
    return std::string(out);
  };
  auto quarter = [](const std::string& date) { return (std::stoi(date.substr(5, 2)) - 1) / 3; };
  std::map<std::string, std::pair<std::string, long long>> sales;  // key -> (quarter, sum)
  std::map<std::string, std::array<std::optional<long long>, 4>> cells;
  std::map<long long, long long> subtotals;
  NorthwindSales out;
  for (size_t i = 0; i < details.rows.size(); ++i) {
    const long long order = details.at(i, "OrderID").as_int();
    subtotals[order] += amount(i);
    out.by_detail.insert(std::to_string(order) + "|" + std::to_string(details.at(i, "ProductID").as_int()) + "|" +
                         money(amount(i)));
    const auto& [category_id, name] = product.at(details.at(i, "ProductID").as_int());
    if (const auto when = shipped.find(order); when != shipped.end() && when->second.substr(0, 4) == year) {
      const std::string q = shipped_quarter ? "Qtr " + std::to_string(quarter(when->second) + 1) : "";
      auto& [label, sum] = sales[category.at(category_id) + "|" + name + "|" + q];
      label = q;
      sum += amount(i);
    }
    if (const auto when = ordered.find(order); when != ordered.end() && when->second.substr(0, 4) == year) {
      auto& cell = cells[name + "|" + customer.at(order) + "|" + year][static_cast<size_t>(quarter(when->second))];
      cell = cell.value_or(0) + amount(i);
    }
  }
  std::map<std::string, long long> category_sales;
  for (const auto& [key, v] : sales) {
    out.by_product.insert(key.substr(0, key.rfind('|')) + "|" + money(v.second) + (shipped_quarter ? "|" + v.first : ""));
    category_sales[key.substr(0, key.find('|'))] += v.second;
  }
  for (const auto& [name, v] : category_sales) out.by_category.insert(name + "|" + money(v));
  for (const auto& [order, v] : subtotals) out.by_order.insert(std::to_string(order) + "|" + money(v));
  for (const auto& [key, row] : cells) {
    std::string line = key;
    for (const auto& cell : row) line += "|" + (cell ? money(*cell) : "");
    out.crosstab.insert(line);
  }
  return out;
}

class PgTrialServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestPostgres;
    why_ = new std::string;
    const fs::path fixture = fs::path(TARNWICK_FIXTURES) / "apps" / "Northwind_ProblemsAndFixes.accdb";
    if (!fs::exists(fixture)) {
      *why_ = "fixture absente : " + fixture.string();
      return;
    }
    if (!server_->start(*why_)) return;
    std::string tmpl = (fs::temp_directory_path() / "tw_pgtrial_proj_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = new fs::path(tmpl);
    fs::create_directories(*dir_ / "bases");
    fs::copy_file(fixture, *dir_ / "bases" / fixture.filename());
    const std::string project = (*dir_ / "audit.twproj").string();
    std::string out;
    if (run({TARNWICK_BINARY, "scan", "--project", "Essai", "--input", (*dir_ / "bases").string(), "--output", project,
             "--jobs", "1"},
            &out) != 0) {
      *why_ = "scan en echec : " + out;
      return;
    }
    project_ = new std::string(project);
  }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    if (dir_) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
    }
    delete dir_;
    delete project_;
    delete why_;
  }
  void SetUp() override {
    if (!fs::exists(PG_BIN / "initdb")) GTEST_SKIP() << "binaires PostgreSQL absents de " << PG_BIN;
    ASSERT_TRUE(project_) << *why_;
  }
  static int trial(std::vector<std::string> extra, std::string* out) {
    std::vector<std::string> argv = {TARNWICK_BINARY, "migrate-trial", *project_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv, out);
  }
  // status by step and object, from the project file
  static std::map<std::string, std::tuple<std::string, std::string, long long, long long>> trials() {
    std::map<std::string, std::tuple<std::string, std::string, long long, long long>> m;
    sql::Db db(*project_, false, true);
    auto st = db.prepare("SELECT step, object, status, message, ifnull(rows_read, -1), ifnull(rows_written, -1) FROM migration_trials");
    while (st.step()) m[st.text(0) + ":" + st.text(1)] = {st.text(2), st.text(3), st.int64(4), st.int64(5)};
    return m;
  }

  // Order Subtotals and Order Details Extended of a Northwind, in schema `s`.
  static void expect_order_views(const std::string& s, const NorthwindSales& sales) {
    EXPECT_GT(sales.by_order.size(), 800u);
    EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Order Subtotals\""), sales.by_order);
    EXPECT_GT(sales.by_detail.size(), 2000u);
    EXPECT_EQ(server_->rows("SELECT \"OrderID\", \"ProductID\", \"ExtendedPrice\" FROM " + s + "\"Order Details Extended\""),
              sales.by_detail);
  }

  static TestPostgres* server_;
  static fs::path* dir_;
  static std::string* project_;
  static std::string* why_;
};

TestPostgres* PgTrialServer::server_ = nullptr;
fs::path* PgTrialServer::dir_ = nullptr;
std::string* PgTrialServer::project_ = nullptr;
std::string* PgTrialServer::why_ = nullptr;

TEST_F(PgTrialServer, TablesRowsAndViewsOnALiveServer) {
  std::string out;
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const auto t = trials();
  const std::string schema = "Northwind_ProblemsAndFixes";
  int tables = 0, views_ok = 0, views_out = 0;
  for (const auto& [key, v] : t) {
    const auto& [status, message, read, written] = v;
    if (key.rfind("table:", 0) == 0) {
      ++tables;
      EXPECT_EQ(status, "ok") << key << " " << message;
    } else if (key == "data:Employees") {
      // The file holds employees without the Title its design requires:
      // PostgreSQL refuses them, and the trial says so.
      EXPECT_EQ(status, "failed");
      EXPECT_NE(message.find("\"Title\""), std::string::npos) << message;
    } else if (key.rfind("data:", 0) == 0) {
      EXPECT_EQ(status, "ok") << key << " " << message;
      EXPECT_EQ(read, written) << key;
      EXPECT_GT(read, 0) << key;
    } else if (key.rfind("view:", 0) == 0) {
      if (status == "ok") ++views_ok;
      else {
        ++views_out;
        EXPECT_FALSE(message.empty()) << key;
      }
    }
  }
  EXPECT_EQ(tables, 8);
  {
    // Every column of every copied table identical on both sides, each
    // figure stored (Employees, refused by the server, has none).
    sql::Db db(*project_, false, true);
    auto st = db.prepare(
        "SELECT count(*), ifnull(sum(equal), 0), count(DISTINCT object), ifnull(sum(object = 'Employees'), 0), "
        "ifnull(sum(access_count + access_nulls = 0), 0), ifnull(sum(access_digest = '' OR server_digest = ''), 0) "
        "FROM migration_trial_checks");
    ASSERT_TRUE(st.step());
    EXPECT_GT(st.int64(0), 40);
    EXPECT_EQ(st.int64(1), st.int64(0));
    EXPECT_EQ(st.int64(2), 7);
    EXPECT_EQ(st.int64(3), 0);
    EXPECT_EQ(st.int64(4), 0);
    EXPECT_EQ(st.int64(5), 0);
  }
  EXPECT_NE(out.find(" colonnes identiques sur "), std::string::npos) << out;
  EXPECT_GE(views_ok, 5) << out;
  // Every SELECT of this file now translates (the parameter queries are
  // functions): a view left out would carry its reason, checked above.
  EXPECT_EQ(views_out, 0) << out;
  EXPECT_EQ(std::get<0>(t.at("view:Quarterly Orders by Product")), "ok");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + schema +
                            "' AND table_type = 'BASE TABLE'"),
            "8");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.views WHERE table_schema = '" + schema + "'"),
            std::to_string(views_ok));
  // rows through a view equal the rows of the same filter on the copied table
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM \"" + schema + "\".\"Alphabetical List of Products\""),
            server_->scalar("SELECT count(*) FROM \"" + schema + "\".\"Products\" WHERE NOT \"Discontinued\""));
  EXPECT_EQ(server_->scalar("SELECT obj_description('\"" + schema + "\"'::regnamespace, 'pg_namespace')"),
            "tarnwick migrate-trial");
  EXPECT_NE(out.find("[migrate-trial] base Northwind_ProblemsAndFixes : 8/8 tables creees"), std::string::npos) << out;

  // A second run replaces the schema it marked; --drop removes it at the end.
  out.clear();
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--drop"}, &out), 0) << out;
  EXPECT_EQ(std::get<0>(trials().at("schema:" + schema)), "ok");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema + "'"), "0");

  // A schema of the same name that is not ours and holds a table is left alone.
  server_->scalar("CREATE SCHEMA \"" + schema + "\"; CREATE TABLE \"" + schema + "\".keep (x int); SELECT 1");
  out.clear();
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn()}, &out), 0) << out;
  const auto refused = trials().at("schema:" + schema);
  EXPECT_EQ(std::get<0>(refused), "failed");
  EXPECT_NE(std::get<1>(refused).find("n'est pas marque"), std::string::npos) << std::get<1>(refused);
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + schema + "'"), "1");
  server_->scalar("DROP SCHEMA \"" + schema + "\" CASCADE; SELECT 1");
}

// Access's table semantics on the server after a copy: AutoNumber sequences
// past the copied values, defaults, validation rules, cascades from the
// relation's flags, a relation Access does not enforce kept as a comment.
TEST_F(PgTrialServer, TableSemanticsHoldOnTheCopiedRows) {
  const std::string project = (*dir_ / "semantics.twproj").string();
  fs::copy_file(*project_, project, fs::copy_options::overwrite_existing);
  // Orders.ShipVia -> Shippers, as if Access did not enforce it.
  sql::Db(project, false, false)
      .exec("UPDATE edges SET context = json_set(context, '$.enforced', json('false')) WHERE edge_kind = 'links_fk' "
            "AND context LIKE '%ShipVia%'");
  std::string out;
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  std::map<std::string, std::pair<std::string, std::string>> steps;
  {
    sql::Db db(project, false, true);
    auto st = db.prepare("SELECT step, object, status, message FROM migration_trials");
    while (st.step()) steps[st.text(0) + ":" + st.text(1)] = {st.text(2), st.text(3)};
  }
  int defaults = 0, checks = 0;
  for (const auto& [key, v] : steps) {
    if (key.rfind("default:", 0) == 0 || key.rfind("check:", 0) == 0) {
      EXPECT_EQ(v.first, "ok") << key << " " << v.second;
      (key[0] == 'd' ? defaults : checks) += 1;
    }
  }
  EXPECT_GE(defaults, 5);
  EXPECT_GE(checks, 5);
  const std::string s = "\"Northwind_ProblemsAndFixes\".";
  // The next AutoNumber follows the highest copied one.
  const std::string top = server_->scalar("SELECT max(\"ShipperID\") FROM " + s + "\"Shippers\"");
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(server_->scalar("INSERT INTO " + s + "\"Shippers\" (\"CompanyName\") VALUES ('Nouveau') RETURNING \"ShipperID\""),
            std::to_string(std::stoll(top) + 1));
  // Defaults and rules as Access keeps them.
  EXPECT_EQ(server_->scalar("SELECT column_default FROM information_schema.columns WHERE table_schema = "
                            "'Northwind_ProblemsAndFixes' AND table_name = 'Order Details' AND column_name = 'Quantity'"),
            "1");
  std::vector<std::string> ignored;
  std::string error;
  EXPECT_FALSE(server_->query("UPDATE " + s + "\"Order Details\" SET \"Quantity\" = 0", ignored, error));
  EXPECT_NE(error.find("check"), std::string::npos) << error;
  EXPECT_FALSE(server_->query("INSERT INTO " + s + "\"Products\" (\"ProductName\", \"Discontinued\") VALUES ('x', NULL)",
                              ignored, error));
  // Deleting an order deletes its lines (cascade_delete); Orders.ShipVia has no key, only its comment.
  const std::string order = server_->scalar("SELECT min(\"OrderID\") FROM " + s + "\"Order Details\"");
  ASSERT_FALSE(order.empty());
  server_->scalar("DELETE FROM " + s + "\"Orders\" WHERE \"OrderID\" = " + order + "; SELECT 1");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM " + s + "\"Order Details\" WHERE \"OrderID\" = " + order), "0");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conrelid = '" + s +
                            "\"Orders\"'::regclass AND confrelid = '" + s + "\"Shippers\"'::regclass"),
            "0");
  EXPECT_NE(server_->scalar("SELECT col_description('" + s + "\"Orders\"'::regclass, (SELECT attnum FROM pg_attribute "
                            "WHERE attrelid = '" + s + "\"Orders\"'::regclass AND attname = 'ShipVia'))")
                .find("non appliquee"),
            std::string::npos);
  const auto comment = steps.find("relation_comment:Orders -> Shippers");
  ASSERT_NE(comment, steps.end());
  EXPECT_EQ(comment->second.first, "ok") << comment->second.second;

  // Text compares as in Access, without case: =, LIKE, joins, DISTINCT,
  // GROUP BY and the primary key; the declared size still holds.
  const std::string customers = s + "\"Customers\"";
  const std::string uk = server_->scalar("SELECT count(*) FROM " + customers + " WHERE \"Country\"::text = 'UK'");
  ASSERT_NE(uk, "0");
  struct Same {
    const char* sql;
    std::string expected;
  };
  const Same same[] = {
      {"SELECT count(*) FROM <C> WHERE \"Country\" = 'uk'", uk},
      {"SELECT count(*) FROM <C> WHERE \"Country\" LIKE '%u_'", server_->scalar(
           "SELECT count(*) FROM " + customers + " WHERE upper(\"Country\"::text) LIKE '%U_'")},
      // Orders now name their customers in lower case (the key accepts them, as Access's would).
      {"UPDATE <O> SET \"CustomerID\" = lower(\"CustomerID\"); SELECT count(*) FROM <O> AS o JOIN <C> AS c ON "
       "o.\"CustomerID\" = c.\"CustomerID\"",
       server_->scalar("SELECT count(\"CustomerID\") FROM " + s + "\"Orders\"")},
      {"SELECT count(*) FROM (SELECT DISTINCT \"Country\" FROM (SELECT \"Country\" FROM <C> UNION ALL SELECT "
       "lower(\"Country\")::tarnwick_access.citext FROM <C>) u) d",
       server_->scalar("SELECT count(DISTINCT \"Country\") FROM " + customers)},
      {"SELECT count(*) FROM (SELECT upper(\"City\") FROM <C> GROUP BY \"City\") g",
       server_->scalar("SELECT count(DISTINCT upper(\"City\"::text)) FROM " + customers)},
  };
  // The citext operators are found through the search path, as the trial's
  // views found them when created.
  for (const auto& q : same) {
    std::string sql = std::string("SET search_path TO tarnwick_access, public; ") + q.sql;
    for (size_t at; (at = sql.find("<C>")) != std::string::npos;) sql.replace(at, 3, customers);
    for (size_t at; (at = sql.find("<O>")) != std::string::npos;) sql.replace(at, 3, s + "\"Orders\"");
    EXPECT_EQ(server_->scalar(sql), q.expected) << sql;
  }
  EXPECT_FALSE(server_->query("INSERT INTO " + customers + " (\"CustomerID\", \"CompanyName\") SELECT "
                              "lower(\"CustomerID\"), 'x' FROM " + customers + " LIMIT 1",
                              ignored, error));
  EXPECT_NE(error.find("duplicate"), std::string::npos) << error;
  EXPECT_FALSE(server_->query("INSERT INTO " + customers + " (\"CustomerID\", \"CompanyName\") VALUES ('TOOLONG', 'x')",
                              ignored, error));
  EXPECT_NE(error.find("check"), std::string::npos) << error;
  server_->scalar("DROP SCHEMA \"Northwind_ProblemsAndFixes\" CASCADE; SELECT 1");
}

// Each kind of column's figures worked out from the Access side's values
// equal those the server computes over the same values stored in the
// trial's types; one value changed on the server shows as a difference.
TEST_F(PgTrialServer, ColumnFiguresAgreeWithTheServerAndShowADifference) {
  struct Case {
    const char* type;          // Access type
    const char* pg;            // the trial's column type
    std::vector<const char*> values;  // the reader's texts (nullptr: Null), as COPY gets them
    const char* changed;       // the server-side UPDATE that plants a difference
    const char* differs;       // the figure that must say so
  };
  // A float column's sum next to a large value hides a small change (sums are
  // compared within 1e-12): the digest shows it.
  const Case cases[] = {
      {"LONG", "integer", {"1", "-5", nullptr, "2147483647"}, "v = v + 1 WHERE v = 1", "somme"},
      {"CURRENCY", "numeric(19,4)", {"12.5000", "-0.0001", "100", nullptr}, "v = 12.4 WHERE v = 12.5", "somme"},
      {"SINGLE", "real", {"3.14", "-0.5", "1e+30"}, "v = 3.15 WHERE v > 3 AND v < 4", "empreinte"},
      {"DOUBLE", "double precision", {"0.1", "1e300", "-2.5", nullptr}, "v = 0.2 WHERE v = 0.1", "empreinte"},
      {"DATETIME", "timestamp(0) without time zone", {"1900-01-00 00:00:00", "2024-02-29 13:45:10", nullptr},
       "v = v + interval '1 second' WHERE v > '2000-01-01'", "maximum"},
      {"BOOLEAN", "boolean", {"-1", "0", "0"}, "v = true WHERE NOT v AND ctid = (SELECT min(ctid) FROM t WHERE NOT v)",
       "empreinte"},
      {"TEXT", "varchar(20)", {"\\xc3\\x87a va", "a\\tb", "B", "a", "dix-neuf caracteres", nullptr}, "v = 'b' WHERE v = 'B'", "minimum"},
      {"GUID", "uuid", {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", nullptr}, "v = gen_random_uuid() WHERE v IS NOT NULL", "minimum"},
      {"LONGBINARY", "bytea", {"\\x00\\xff", "", nullptr}, "v = '\\x00fe' WHERE v = '\\x00ff'", "empreinte"},
  };
  PGconn* conn = PQconnectdb(server_->socket_dsn().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
  std::shared_ptr<PGconn> closing(conn, PQfinish);
  auto exec = [&](const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK) << sql << PQerrorMessage(conn);
    PQclear(r);
  };
  auto figures = [&](pgtrial::CheckKind kind, const pgtrial::Column& column) {
    PGresult* r = PQexec(conn, pgtrial::server_stats_sql("t", {column}).c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    const char* f[6];
    for (int j = 0; j < 6; ++j) f[j] = PQgetisnull(r, 0, j) ? nullptr : PQgetvalue(r, 0, j);
    const auto s = pgtrial::server_stats(kind, f);
    PQclear(r);
    return s;
  };
  for (const auto& c : cases) {
    pgtrial::Column column;
    column.name = "v";
    column.type = c.type;
    exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (v ") + c.pg + ")");
    pgtrial::ValueChecker checker({column});
    const auto form = pgtrial::copy_form(c.type);
    std::string copy;
    for (const char* v : c.values) {
      // The reader gives Yes/No as integers, the rest as texts; bytes raw.
      std::string text = v ? std::string(v) : std::string();
      // unescape the \xHH and \t written in the table
      std::string raw;
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
          raw += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 't') {
          raw += '\t';
          ++i;
        } else {
          raw += text[i];
        }
      const bool bytes = form == pgtrial::CopyForm::bytes;
      long long integer = 0;
      const bool is_int = form == pgtrial::CopyForm::boolean;
      if (is_int) integer = std::stoll(raw);
      checker.add(0, !v, is_int || bytes ? "" : raw, bytes ? raw : "", is_int ? &integer : nullptr);
      pgtrial::append_copy_field(copy, form, !v, is_int || bytes ? "" : raw, bytes ? raw : "", is_int ? &integer : nullptr);
      copy += '\n';
    }
    PGresult* started = PQexec(conn, "COPY t (v) FROM STDIN");
    ASSERT_EQ(PQresultStatus(started), PGRES_COPY_IN) << c.type << PQerrorMessage(conn);
    PQclear(started);
    PQputCopyData(conn, copy.data(), static_cast<int>(copy.size()));
    PQputCopyEnd(conn, nullptr);
    while (PGresult* r = PQgetResult(conn)) {
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << c.type << " " << PQerrorMessage(conn);
      PQclear(r);
    }
    const auto access = checker.finish().at(0);
    const auto kind = pgtrial::check_kind(column);
    const auto same = pgtrial::compare_column(column, access, figures(kind, column));
    EXPECT_TRUE(same.equal) << c.type << ": " << same.difference;
    EXPECT_EQ(access.count + access.nulls, static_cast<long long>(c.values.size())) << c.type;
    exec(std::string("UPDATE t SET ") + c.changed);
    const auto changed = pgtrial::compare_column(column, access, figures(kind, column));
    EXPECT_FALSE(changed.equal) << c.type;
    EXPECT_EQ(changed.difference.rfind(c.differs, 0), 0u) << c.type << ": " << changed.difference;
  }
  exec("DROP TABLE t");
}

// A calculated column generated by the server holds, row for row, what Access
// stored (the value checks compare them, and say so when a stored result
// differs); one the server refuses falls back to the values copied; a
// hyperlink's display and address are read from its text.
TEST_F(PgTrialServer, GeneratedColumnsAndHyperlinksHoldTheAccessValues) {
  auto col = [](const char* name, const char* type, const char* expression = "") {
    pgtrial::Column c;
    c.name = name;
    c.type = type;
    c.expression = expression;
    return c;
  };
  pgtrial::Column site = col("Site", "MEMO");
  site.hyperlink = true;
  pgtrial::Table lines{1, "Lignes", 4, {col("ID", "LONG"), col("Qte", "INTEGER"), col("Prix", "CURRENCY"),
                                        col("Total", "CURRENCY", "[Qte]*[Prix]"), col("Prenom", "TEXT"), col("Nom", "TEXT"),
                                        col("NomComplet", "MEMO", "[Prenom] & \" \" & [Nom]"), site},
                       {{"PrimaryKey", {"ID"}, true, true}}};
  // Date() is CURRENT_DATE, which a generated column refuses.
  pgtrial::Table dated{2, "Datees", 1, {col("ID", "LONG"), col("Le", "DATETIME", "Date()")}, {}};
  pgtrial::Database d;
  d.source_id = 1;
  d.name = "Calculs";
  d.tables = {lines, dated};
  const auto plan = pgtrial::build_plan({d});

  // The reader's values: integers apart, other scalars as texts, nullptr a Null.
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> line_rows = {
      {"1", "2", "12.5000", "25.0000", "Ada", "Lovelace", "Ada Lovelace", "Accueil#http://exemple.fr#"},
      {"2", "3", "0.3333", "0.9999", "Alan", std::nullopt, "Alan ", "#http://y.fr#ancre"},
      {"3", std::nullopt, "1", std::nullopt, "Grace", "Hopper", "Grace Hopper", "texte seul"},
      {"4", "1", "2", "2", std::nullopt, std::nullopt, " ", std::nullopt},
  };
  const std::vector<Row> dated_rows = {{"1", "2020-05-04 00:00:00"}};
  auto values = [](const pgtrial::Table& t, const Row& row) {
    std::vector<mdb::Value> out;
    for (size_t k = 0; k < row.size(); ++k) {
      mdb::Value v;
      v.null = !row[k];
      const std::string type = t.columns[k].type;
      if (row[k] && (type == "LONG" || type == "INTEGER")) v.integer = std::stoll(*row[k]);
      else if (row[k]) v.text = *row[k];
      out.push_back(v);
    }
    return out;
  };
  pgtrial::TrialOptions options;
  options.dsn = server_->socket_dsn();
  options.copy_table = [&](const pgtrial::DatabasePlan&, const pgtrial::Table& t, const std::string&, pgtrial::CopySink& sink,
                           pgtrial::ValueChecker& checker) {
    std::vector<mdb::Column> layout;
    for (const auto& c : t.columns) layout.push_back({c.name});
    pgtrial::RowCopier copier(t, layout);
    const auto& rows = t.name == "Lignes" ? line_rows : dated_rows;
    for (const auto& r : rows) copier.put(values(t, r), sink, &checker);
    return std::pair<long long, long long>(rows.size(), rows.size());
  };
  auto result = [](const std::vector<pgtrial::TrialRow>& rows, const std::string& step, const std::string& object) {
    for (const auto& r : rows)
      if (r.step == step && r.object == object) return r;
    return pgtrial::TrialRow{};
  };
  auto rows = pgtrial::run_trial(plan, options, [](const std::string&) {});
  const auto copied = result(rows, "data", "Lignes");
  EXPECT_EQ(copied.status, "ok") << copied.message;
  EXPECT_EQ(copied.message, "8 colonnes identiques sur 8");
  const auto fell_back = result(rows, "table", "Datees");
  EXPECT_EQ(fell_back.status, "ok") << fell_back.message;
  EXPECT_NE(fell_back.message.find("expression refusee par le serveur"), std::string::npos) << fell_back.message;
  EXPECT_EQ(fell_back.message.find("generee par PostgreSQL"), std::string::npos) << fell_back.message;
  EXPECT_EQ(result(rows, "data", "Datees").message, "2 colonnes identiques sur 2");

  const std::string s = "\"Calculs\".";
  EXPECT_EQ(server_->scalar("SELECT attgenerated FROM pg_attribute WHERE attrelid = '" + s +
                            "\"Lignes\"'::regclass AND attname = 'NomComplet'"),
            "s");
  EXPECT_EQ(server_->rows("SELECT \"ID\", \"Site_display\", \"Site_address\" FROM " + s + "\"Lignes\""),
            (std::multiset<std::string>{"1|Accueil|http://exemple.fr", "2|http://y.fr#ancre|http://y.fr#ancre",
                                        "3|texte seul|texte seul", "4||"}));
  EXPECT_EQ(server_->scalar("INSERT INTO " + s + "\"Lignes\" (\"ID\", \"Qte\", \"Prix\", \"Prenom\") VALUES (9, 4, 2.5, "
                            "'Ida') RETURNING \"Total\""),
            "10.0000");
  EXPECT_EQ(server_->rows("SELECT \"NomComplet\" FROM " + s + "\"Lignes\" WHERE \"ID\" = 9"),
            std::multiset<std::string>{"Ida "});
  EXPECT_EQ(server_->scalar("SELECT \"Le\"::text FROM " + s + "\"Datees\""), "2020-05-04 00:00:00");

  // A result Access stored that its expression does not give (a stale
  // value) shows as a difference of that column.
  line_rows[0][3] = "24.0000";
  rows = pgtrial::run_trial(plan, options, [](const std::string&) {});
  const auto stale = result(rows, "data", "Lignes");
  EXPECT_EQ(stale.status, "failed");
  EXPECT_EQ(stale.message.rfind("7 colonnes identiques sur 8 ; Total : ", 0), 0u) << stale.message;
  server_->scalar("DROP SCHEMA \"Calculs\" CASCADE; SELECT 1");
}

// mdb-export's cells of a table by column name (nullopt when mdbtools is
// absent); fields and rows split on markers no value of the fixtures holds.
std::optional<std::vector<std::map<std::string, std::string>>> exported(const fs::path& file, const std::string& table) {
  const std::string command = "mdb-export -Q -d '@F@' -R '@R@' '" + file.string() + "' '" + table + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0 || out.empty()) return std::nullopt;
  auto split = [](const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    for (size_t at = 0, end;; at = end + sep.size()) {
      end = text.find(sep, at);
      parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
    }
    return parts;
  };
  auto lines = split(out, "@R@");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const auto header = split(lines[0], "@F@");
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto cells = split(lines[i], "@F@");
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < header.size() && k < cells.size(); ++k) row[header[k]] = cells[k];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Multi-valued and attachment columns become tables of their rows: each value
// with its parent's primary key (as mdb-export pairs the parent's key column
// with the hidden table's), an attachment's name, type and file bytes; the
// values follow their parent (cascades) and every column is proven.
TEST_F(PgTrialServer, MultiValuedAndAttachmentColumnsBecomeTablesOfTheirRows) {
  const fs::path dir = *dir_ / "complex";
  fs::create_directories(dir / "bases");
  const fs::path dao = dir / "bases" / "DAOExamples_2007.accdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "apps" / "DAOExamples_2007.accdb", dao, fs::copy_options::overwrite_existing);
  const std::string project = (dir / "dao.twproj").string();
  std::string out;
  ASSERT_EQ(run({TARNWICK_BINARY, "scan", "--project", "Dao", "--input", (dir / "bases").string(), "--output", project,
                 "--jobs", "1"},
                &out),
            0)
      << out;
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  std::map<std::string, std::pair<std::string, std::string>> steps;
  {
    sql::Db db(project, false, true);
    auto st = db.prepare("SELECT step, object, status, message FROM migration_trials");
    while (st.step()) steps[st.text(0) + ":" + st.text(1)] = {st.text(2), st.text(3)};
  }
  struct Case {
    const char* parent;
    const char* column;
    const char* values;  // the hidden table's value columns, as the child table names them
    const char* checked;  // the data step's message
  };
  const Case cases[] = {
      {"Customers", "Attachments", "FileName|FileType", "4 colonnes identiques sur 4"},
      {"tblOrderMV", "Products", "Value", "2 colonnes identiques sur 2"},
  };
  const std::string s = "\"DAOExamples_2007\".";
  mdb::Database file(dao.string());
  for (const auto& c : cases) {
    const std::string child = std::string(c.parent) + "_" + c.column;
    EXPECT_EQ(steps["table:" + child].first, "ok") << child << " " << steps["table:" + child].second;
    EXPECT_EQ(steps["data:" + child], std::make_pair(std::string("ok"), std::string(c.checked))) << child;
    EXPECT_EQ(steps["foreign_key:" + child + " -> " + c.parent].first, "ok") << child;
    EXPECT_NE(steps["table:" + std::string(c.parent)].second.find("valeurs dans la table " + child), std::string::npos)
        << steps["table:" + std::string(c.parent)].second;
    // mdb-export's pairing: the parent's key column -> its ID; the hidden
    // table's "_<column>" -> that key.
    std::string flat;
    for (const auto& e : file.catalog())
      if (e.name.rfind("f_", 0) == 0 && e.name.size() > 34 && e.name.substr(34) == std::string("_") + c.column) {
        mdb::TableData t;
        t.columns = file.columns(e.name);
        if (t.column_index(std::string(c.parent) + "_" + c.column) >= 0) flat = e.name;
      }
    ASSERT_FALSE(flat.empty()) << child;
    const auto parents = exported(dao, c.parent);
    if (!parents) GTEST_SKIP() << "mdb-export absent";
    const auto values = exported(dao, flat);
    ASSERT_TRUE(values);
    std::map<std::string, std::string> id_of;
    for (const auto& r : *parents) id_of[r.at(c.column)] = r.at(std::string(c.parent) == "Customers" ? "ID" : "OrderId");
    std::multiset<std::string> expected;
    for (const auto& r : *values) {
      std::string line = id_of.at(r.at(std::string("_") + c.column));
      for (const auto& name : {"FileName", "FileType", "Value"})
        if (std::string(c.values).find(name) != std::string::npos) line += "|" + r.at(name);
      expected.insert(line);
    }
    EXPECT_FALSE(expected.empty());
    std::string select = std::string("SELECT \"") + (std::string(c.parent) == "Customers" ? "ID" : "OrderId") + "\"";
    for (const auto& name : {"FileName", "FileType", "Value"})
      if (std::string(c.values).find(name) != std::string::npos) select += std::string(", \"") + name + "\"";
    EXPECT_EQ(server_->rows(select + " FROM " + s + "\"" + child + "\""), expected) << child;
  }
  // The files themselves: each kind's signature at the head of its bytes.
  EXPECT_EQ(server_->rows("SELECT DISTINCT \"FileType\", CASE \"FileType\" WHEN 'jpg' THEN substr(\"FileData\", 1, 3) = "
                          "'\\xffd8ff' WHEN 'xlsx' THEN substr(\"FileData\", 1, 4) = '\\x504b0304' ELSE convert_from(substr("
                          "\"FileData\", 1, 9), 'UTF8') = '\"ID\",\"Com' END FROM " + s + "\"Customers_Attachments\""),
            (std::multiset<std::string>{"jpg|t", "txt|t", "xlsx|t"}));
  // The queries naming these columns are views over the child tables, with
  // the rows the program's reader gives for the same query on the file:
  // T.C.Value one row per value (a row without values once, its value Null),
  // a bare T.C the values joined by "; " in their order.
  struct ViewCase {
    const char* view;
    const char* parent;
    const char* column;
    const char* key;
    const char* extra;  // a parent column shown before the values, or empty
    const char* value;  // the hidden table's column shown
    bool joined;        // bare column: one row per parent, the values joined
  };
  const ViewCase views[] = {
      {"qryMVExample1", "tblOrderMV", "Products", "OrderId", "", "Value", true},
      {"qryMVExample2", "tblOrderMV", "Products", "OrderId", "", "Value", false},
      {"qryCustomerAttachmentsSingle", "Customers", "Attachments", "ID", "Company", "FileName", true},
  };
  // With the files' bytes and parts beside the joined names: created too.
  for (const char* view : {"qryAttachments", "qryCustomerAttachmentsMultiples"})
    EXPECT_EQ(steps[std::string("view:") + view].first, "ok") << view << " " << steps[std::string("view:") + view].second;
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM " + s + "\"qryAttachments\" WHERE \"Attachments.FileData\" IS NOT NULL"),
            server_->scalar("SELECT count(*) FROM " + s + "\"Customers_Attachments\""));
  const auto complex = mdb::complex_columns(file);
  for (const auto& v : views) {
    EXPECT_EQ(steps[std::string("view:") + v.view].first, "ok") << v.view << " " << steps[std::string("view:") + v.view].second;
    const auto cc = std::find_if(complex.begin(), complex.end(),
                                 [&](const mdb::ComplexColumn& c) { return c.table == v.parent && c.column == v.column; });
    ASSERT_NE(cc, complex.end()) << v.view;
    const mdb::TableData parent = file.read_table(v.parent), flat = file.read_table(cc->flat_table);
    std::map<std::string, std::vector<std::string>> values_of;  // the parent's key in its column -> values
    for (size_t r = 0; r < flat.rows.size(); ++r) {
      const auto& x = flat.at(r, v.value);
      values_of[flat.at(r, cc->key_column).text].push_back(x.null ? std::string() : x.text);
    }
    std::multiset<std::string> expected;
    bool numbers = true;
    for (const auto& [k, list] : values_of)
      for (const auto& x : list) numbers = numbers && !x.empty() && x.find_first_not_of("0123456789-") == std::string::npos;
    for (size_t r = 0; r < parent.rows.size(); ++r) {
      std::string head = parent.at(r, v.key).text;
      if (*v.extra) head += "|" + parent.at(r, v.extra).text;
      const auto& key = parent.at(r, v.column);
      std::vector<std::string> list = key.null ? std::vector<std::string>{} : values_of[key.text];
      if (v.joined) {
        std::sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
          return numbers ? std::stoll(a) < std::stoll(b) : tarnwick::ascii_lower(a) < tarnwick::ascii_lower(b);
        });
        std::string all;
        for (const auto& x : list) all += (all.empty() ? "" : "; ") + x;
        expected.insert(head + "|" + all);
      } else if (list.empty()) {
        expected.insert(head + "|");
      } else {
        for (const auto& x : list) expected.insert(head + "|" + x);
      }
    }
    EXPECT_GT(expected.size(), 1u) << v.view;
    EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"" + v.view + "\""), expected) << v.view;
  }
  // A customer deleted takes its files with it.
  const std::string id = server_->scalar("SELECT min(\"ID\") FROM " + s + "\"Customers_Attachments\"");
  ASSERT_FALSE(id.empty());
  server_->scalar("DELETE FROM " + s + "\"Customers\" WHERE \"ID\" = " + id + "; SELECT 1");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM " + s + "\"Customers_Attachments\" WHERE \"ID\" = " + id), "0");
  server_->scalar("DROP SCHEMA \"DAOExamples_2007\" CASCADE; SELECT 1");
}

// The compatibility schema's functions give Access's results, Null and edge
// values included (banker's rounding, carried months, two-digit years,
// boundaries counted by DateDiff, Format's rounding and sections).
TEST_F(PgTrialServer, CompatibilityFunctionsGiveAccessResults) {
  std::string why;
  ASSERT_EQ(pgtrial::citext_schema(server_->socket_dsn(), why), "tarnwick_access") << why;
  struct Case {
    const char* call;  // in tarnwick_access
    const char* access;  // Access's result as text ("" for Null)
  };
  const Case cases[] = {
      {"ccur(2.00005)", "2.0000"},  {"ccur(2.00015)", "2.0002"}, {"ccur(-2.00005)", "-2.0000"},
      {"ccur(-2.00025)", "-2.0002"}, {"ccur(1.23456789::float8)", "1.2346"}, {"ccur(NULL::numeric)", ""},
      {"clng(2.5)", "2"},            {"clng(3.5)", "4"},          {"clng(-2.5)", "-2"},
      {"clng(1.4999)", "1"},         {"cint(0.5)", "0"},          {"cint(1.5)", "2"},
      {"cdbl(0.5)", "0.5"},          {"cbool(0)", "f"},           {"cbool(-1)", "t"},
      {"cstr(12.50)", "12.5"},       {"isnull(NULL::integer)", "t"}, {"isnull(0)", "f"},
      {"nz(NULL::integer, 0)", "0"}, {"nz('a'::text, 'b')", "a"}, {"iif(1 > 2, 'a'::text, 'b')", "b"},
      {"iif(NULL, 'a'::text, 'b')", "b"},
      {"len('abc')", "3"},           {"len(NULL)", ""},           {"mid('abcdef', 2, 3)", "bcd"},
      {"mid('abc', 2)", "bc"},       {"ucase('abc')", "ABC"},     {"lcase('ABC')", "abc"},
      {"trim('  a b  ')", "a b"},    {"trim(E'\\ta ')", "\ta"},
      {"year('2024-02-29 10:00:00')", "2024"}, {"month('2024-02-29')", "2"}, {"day('2024-02-29')", "29"},
      {"dateserial(2024, 13, 1)", "2025-01-01 00:00:00"}, {"dateserial(2024, 3, 0)", "2024-02-29 00:00:00"},
      {"dateserial(2024, 1, -1)", "2023-12-30 00:00:00"}, {"dateserial(99, 1, 1)", "1999-01-01 00:00:00"},
      {"dateserial(29, 1, 1)", "2029-01-01 00:00:00"},    {"dateserial(2024, 0, 1)", "2023-12-01 00:00:00"},
      // the examples of the VBA documentation (Format, DateAdd)
      {"vba_format(TIMESTAMP '1993-01-27 17:04:23', 'h:m:s')", "17:4:23"},
      {"vba_format(TIMESTAMP '1993-01-27 17:04:23', 'hh:mm:ss am/pm')", "05:04:23 pm"},
      {"vba_format(TIMESTAMP '1993-01-27 17:04:23', 'dddd, mmm d yyyy')", "Wednesday, Jan 27 1993"},
      {"vba_format(23, '')", "23"},
      {"vba_format(5459.4, '##,##0.00')", "5,459.40"},
      {"vba_format(334.9, '###0.00')", "334.90"},
      {"vba_format(5, '0.00%')", "500.00%"},
      {"vba_format('HELLO', '<')", "hello"},
      {"vba_format('This is it', '>')", "THIS IS IT"},
      {"dateadd('m', 1, TIMESTAMP '1995-01-31 00:00:00')", "1995-02-28 00:00:00"},
      // Format, named and custom date patterns (en-US settings)
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Short Date')", "1/15/2024"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Long Date')", "Monday, January 15, 2024"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Medium Date')", "15-Jan-24"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'General Date')", "1/15/2024 1:05:09 PM"},
      {"vba_format(TIMESTAMP '2024-01-15 00:00:00', 'General Date')", "1/15/2024"},
      {"vba_format(TIMESTAMP '1899-12-30 08:30:00', 'General Date')", "8:30:00 AM"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Long Time')", "1:05:09 PM"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Medium Time')", "01:05 PM"},
      {"vba_format(TIMESTAMP '2024-01-15 13:05:09', 'Short Time')", "13:05"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'yyyy-mm-dd')", "2024-01-05"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'dd/mm/yyyy')", "05/01/2024"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'mmm yyyy')", "Jan 2024"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'mmmm d, yyyy')", "January 5, 2024"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'hh:nn:ss')", "13:05:09"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'hh:mm')", "13:05"},
      {"vba_format(TIMESTAMP '2024-01-05 00:05:09', 'h:nn am/pm')", "12:05 am"},
      {"vba_format(TIMESTAMP '2024-01-05 13:05:09', 'ddd d/m/yy')", "Fri 5/1/24"},
      {"vba_format(TIMESTAMP '2024-08-05 13:05:09', '\"Q\"q yyyy')", "Q3 2024"},
      {"vba_format(TIMESTAMP '2024-01-07 13:05:09', 'ww')", "2"},
      {"vba_format(TIMESTAMP '2024-02-29 13:05:09', 'y')", "60"},
      // Format, named and custom number patterns: half away from zero, sections
      {"vba_format(1234.5, 'General Number')", "1234.5"},
      {"vba_format(1234.5, 'Currency')", "$1,234.50"},
      {"vba_format(1234.5, 'Fixed')", "1234.50"},
      {"vba_format(0.5, 'Fixed')", "0.50"},
      {"vba_format(1234.5, 'Standard')", "1,234.50"},
      {"vba_format(0.256, 'Percent')", "25.60%"},
      {"vba_format(1234.5, 'Scientific')", "1.23E+03"},
      {"vba_format(0.00012, 'Scientific')", "1.20E-04"},
      {"vba_format(0, 'Yes/No')", "No"},
      {"vba_format(-1, 'Yes/No')", "Yes"},
      {"vba_format(true, 'Yes/No')", "Yes"},
      {"vba_format(false, 'True/False')", "False"},
      {"vba_format(1234.567, '0.00')", "1234.57"},
      {"vba_format(1234567.891, '#,##0.00')", "1,234,567.89"},
      {"vba_format(5, '000')", "005"},
      {"vba_format(2.5, '0')", "3"},
      {"vba_format(0.125::float8, '0.00')", "0.13"},
      {"vba_format(-3.5, '0')", "-4"},
      {"vba_format(0, '#')", ""},
      {"vba_format(0.5, '#.##')", ".5"},
      {"vba_format(7, '0.0#')", "7.0"},
      {"vba_format(-5, '0;(0)')", "(5)"},
      {"vba_format(0, '0;(0);\"zero\"')", "zero"},
      {"vba_format(12, '\"No. \"000')", "No. 012"},
      {"vba_format('12.5', '0.00')", "12.50"},
      {"vba_format('abc', '0.00')", "abc"},
      {"vba_format('abc', '>')", "ABC"},
      {"vba_format(1234.5, '')", "1234.5"},
      // a date given a number format is its serial, a number given a date format that serial's date
      {"vba_format(TIMESTAMP '2024-01-15 12:00:00', 'Fixed')", "45306.50"},
      {"vba_format(TIMESTAMP '2024-01-15 12:00:00', 'General Number')", "45306.5"},
      {"vba_format(45306, 'Short Date')", "1/15/2024"},
      // DatePart, DateAdd, DateDiff (boundaries crossed), Weekday; Sunday first by default
      {"datepart('yyyy', TIMESTAMP '2024-05-17 14:30:45')", "2024"},
      {"datepart('q', TIMESTAMP '2024-05-17 14:30:45')", "2"},
      {"datepart('m', TIMESTAMP '2024-05-17 14:30:45')", "5"},
      {"datepart('y', TIMESTAMP '2024-05-17 14:30:45')", "138"},
      {"datepart('d', TIMESTAMP '2024-05-17 14:30:45')", "17"},
      {"datepart('w', TIMESTAMP '2024-05-17 14:30:45')", "6"},
      {"datepart('w', TIMESTAMP '2024-05-17 14:30:45', 2)", "5"},
      {"datepart('ww', TIMESTAMP '2024-01-06 00:00:00')", "1"},
      {"datepart('ww', TIMESTAMP '2024-01-07 00:00:00')", "2"},
      {"datepart('ww', TIMESTAMP '2024-01-07 00:00:00', 2)", "1"},
      {"datepart('ww', TIMESTAMP '2024-12-31 00:00:00')", "53"},
      {"datepart('h', TIMESTAMP '2024-05-17 14:30:45')", "14"},
      {"datepart('N', TIMESTAMP '2024-05-17 14:30:45')", "30"},
      {"datepart('s', TIMESTAMP '2024-05-17 14:30:45')", "45"},
      {"datepart('yyyy', NULL::timestamp)", ""},
      {"dateadd('m', 1, TIMESTAMP '2024-01-31 00:00:00')", "2024-02-29 00:00:00"},
      {"dateadd('yyyy', 1, TIMESTAMP '2024-02-29 00:00:00')", "2025-02-28 00:00:00"},
      {"dateadd('q', -1, TIMESTAMP '2024-05-31 10:00:00')", "2024-02-29 10:00:00"},
      {"dateadd('d', 10, TIMESTAMP '2024-02-25 00:00:00')", "2024-03-06 00:00:00"},
      {"dateadd('w', 1, TIMESTAMP '2024-05-17 00:00:00')", "2024-05-18 00:00:00"},
      {"dateadd('ww', 2, TIMESTAMP '2024-05-17 00:00:00')", "2024-05-31 00:00:00"},
      {"dateadd('h', 12, TIMESTAMP '2024-05-17 14:30:45')", "2024-05-18 02:30:45"},
      {"dateadd('n', -45, TIMESTAMP '2024-05-17 00:30:00')", "2024-05-16 23:45:00"},
      {"dateadd('s', 30, TIMESTAMP '2024-12-31 23:59:45')", "2025-01-01 00:00:15"},
      {"dateadd('d', 1, NULL::timestamp)", ""},
      {"datediff('yyyy', TIMESTAMP '2023-12-31 00:00:00', TIMESTAMP '2024-01-01 00:00:00')", "1"},
      {"datediff('m', TIMESTAMP '2024-01-31 00:00:00', TIMESTAMP '2024-02-01 00:00:00')", "1"},
      {"datediff('q', TIMESTAMP '2024-03-31 00:00:00', TIMESTAMP '2024-04-01 00:00:00')", "1"},
      {"datediff('d', TIMESTAMP '2024-01-01 23:59:00', TIMESTAMP '2024-01-02 00:01:00')", "1"},
      {"datediff('y', TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-02-01 00:00:00')", "-29"},
      {"datediff('h', TIMESTAMP '2024-01-01 10:59:00', TIMESTAMP '2024-01-01 11:00:00')", "1"},
      {"datediff('n', TIMESTAMP '2024-01-01 10:00:59', TIMESTAMP '2024-01-01 10:01:00')", "1"},
      {"datediff('s', TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-01 10:01:00')", "60"},
      {"datediff('w', TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-14 00:00:00')", "1"},
      {"datediff('w', TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-15 00:00:00')", "2"},
      {"datediff('ww', TIMESTAMP '2024-01-06 00:00:00', TIMESTAMP '2024-01-07 00:00:00')", "1"},
      {"datediff('ww', TIMESTAMP '2024-01-07 00:00:00', TIMESTAMP '2024-01-13 00:00:00')", "0"},
      {"datediff('ww', TIMESTAMP '2024-01-07 00:00:00', TIMESTAMP '2024-01-14 00:00:00')", "1"},
      {"datediff('ww', TIMESTAMP '2024-01-07 00:00:00', TIMESTAMP '2024-01-14 00:00:00', 2)", "1"},
      {"datediff('ww', TIMESTAMP '2024-01-06 00:00:00', TIMESTAMP '2024-01-07 00:00:00', 2)", "0"},
      {"datediff('d', NULL::timestamp, TIMESTAMP '2024-01-14 00:00:00')", ""},
      {"weekday(TIMESTAMP '2024-05-19 00:00:00')", "1"},
      {"weekday(TIMESTAMP '2024-05-18 00:00:00')", "7"},
      {"weekday(TIMESTAMP '2024-05-19 00:00:00', 2)", "7"},
      {"weekday(TIMESTAMP '2024-05-20 00:00:00', 2)", "1"},
      {"weekday(TIMESTAMP '2024-05-19 00:00:00', 0)", "1"},
      {"weekday(NULL::timestamp)", ""},
      // Left, Right, InStr (both forms), Replace, StrComp: text compare unless 0 (binary)
      {"vba_left('abcdef', 3)", "abc"},
      {"vba_left('abc', 10)", "abc"},
      {"vba_left('abc', 0)", ""},
      {"vba_left(NULL, 2)", ""},
      {"vba_right('abcdef', 2)", "ef"},
      {"vba_right('abc', 10)", "abc"},
      {"instr('abcabc', 'c')", "3"},
      {"instr('ABCABC', 'b')", "2"},
      {"instr(4, 'abcabc', 'c')", "6"},
      {"instr('abc', 'z')", "0"},
      {"instr('abc', '')", "1"},
      {"instr(2, 'abc', '')", "2"},
      {"instr(5, 'abc', 'a')", "0"},
      {"instr('', 'a')", "0"},
      {"instr(NULL, 'a')", ""},
      {"instr('abc', NULL)", ""},
      {"instr(1, 'ABCabc', 'b', 0)", "5"},
      {"instr(1, 'ABCabc', 'b', 1)", "2"},
      {"vba_replace('aXbXc', 'X', '-')", "a-b-c"},
      {"vba_replace('aXbxc', 'x', '-', 1, -1, 0)", "aXb-c"},
      {"vba_replace('abcabc', 'b', '', 3)", "cac"},
      {"vba_replace('abcabc', 'b', 'B', 1, 1)", "aBcabc"},
      {"vba_replace('abc', '', 'x')", "abc"},
      {"vba_replace('abc', 'b', 'x', 1, 0)", "abc"},
      {"vba_replace(NULL, 'a', 'b')", ""},
      {"strcomp('abc', 'ABC')", "0"},
      {"strcomp('abc', 'ABC', 0)", "1"},
      {"strcomp('ABC', 'abc', 0)", "-1"},
      {"strcomp('a', 'b')", "-1"},
      {"strcomp('b', 'a', 1)", "1"},
      {"strcomp(NULL, 'a')", ""},
      // Val, Str, Int, Fix, Round (half to even), CDate and the other conversions
      {"val('2457')", "2457"},
      {"val(' 2 45 7')", "2457"},
      {"val('24 and 57')", "24"},
      {"val('    1615 198th Street N.E.')", "1615198"},
      {"val('&HFFFF')", "-1"},
      {"val('&H10')", "16"},
      {"val('&HFFFFFFFF')", "-1"},
      {"val('&O17')", "15"},
      {"val('-12.5e2x')", "-1250"},
      {"val('.5')", "0.5"},
      {"val('abc')", "0"},
      {"val('')", "0"},
      {"val(NULL)", ""},
      {"str(459)", " 459"},
      {"str(-459.65)", "-459.65"},
      {"str(459.001)", " 459.001"},
      {"str(0.5)", " .5"},
      {"str(0)", " 0"},
      {"str(NULL::numeric)", ""},
      {"\"int\"(-8.4)", "-9"},
      {"\"int\"(8.7)", "8"},
      {"fix(-8.4)", "-8"},
      {"fix(8.7)", "8"},
      {"\"int\"(-8.4::float8)", "-9"},
      {"\"int\"(NULL::numeric)", ""},
      {"vba_round(2.5)", "2"},
      {"vba_round(3.5)", "4"},
      {"vba_round(-2.5)", "-2"},
      {"vba_round(0.125, 2)", "0.12"},
      {"vba_round(0.135, 2)", "0.14"},
      {"vba_round(1.23456, 3)", "1.235"},
      {"vba_round(NULL::numeric, 1)", ""},
      {"cdate('1/15/2024')", "2024-01-15 00:00:00"},
      {"cdate('2024-01-15 13:05')", "2024-01-15 13:05:00"},
      {"cdate('January 15, 2024')", "2024-01-15 00:00:00"},
      {"cdate('1/15/24')", "2024-01-15 00:00:00"},
      {"cdate('1/15/45')", "1945-01-15 00:00:00"},
      {"cdate('13:05')", "1899-12-30 13:05:00"},
      {"cdate('1:05 PM')", "1899-12-30 13:05:00"},
      {"cdate(45306)", "2024-01-15 00:00:00"},
      {"cdate(45306.75)", "2024-01-15 18:00:00"},
      {"cdate(-1.25)", "1899-12-29 06:00:00"},
      {"cdate(0)", "1899-12-30 00:00:00"},
      {"cdate(NULL::text)", ""},
      {"cstr(TIMESTAMP '2024-01-15 13:05:09')", "1/15/2024 1:05:09 PM"},
      {"cstr(true)", "True"},
      {"cstr(0.1::float8)", "0.1"},
      {"cstr(1.5e-5::float8)", "0.000015"},
      {"clng('2.5')", "2"},
      {"clng(true)", "-1"},
      {"cint(-0.5)", "0"},
      {"cdbl('1,234.5')", "1234.5"},
      {"cbool('True')", "t"},
      {"cbool('0')", "f"},
      {"cbool(NULL::text)", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    std::string error;
    ASSERT_TRUE(server_->query(std::string("SELECT tarnwick_access.") + c.call, rows, error)) << c.call << ": " << error;
    ASSERT_EQ(rows.size(), 1u) << c.call;
    EXPECT_EQ(rows[0], c.access) << c.call;
  }
  // Arguments Access refuses, and values that do not convert, are errors
  // here too (not a value made up).
  for (const char* call : {"vba_left('abc', -1)", "vba_right('abc', -1)", "instr(0, 'abc', 'a')", "instr(1, 'a', 'a', 5)",
                           "datepart('x', TIMESTAMP '2024-01-01')", "dateadd('days', 1, TIMESTAMP '2024-01-01')",
                           "datediff('mm', TIMESTAMP '2024-01-01', TIMESTAMP '2024-02-01')", "weekday(TIMESTAMP '2024-01-01', 8)",
                           "vba_round(1.5, -1)", "cdate('not a date')", "cdbl('12abc')", "clng(3000000000)",
                           "vba_replace('abc', 'a', 'b', 0)", "val('&H123456789')"}) {
    std::vector<std::string> rows;
    std::string error;
    EXPECT_FALSE(server_->query(std::string("SELECT tarnwick_access.") + call, rows, error)) << call;
  }
  // Run again: the schema is ours, replaced in place, never another's.
  EXPECT_EQ(pgtrial::citext_schema(server_->socket_dsn(), why), "tarnwick_access") << why;
}

// Values Access held apart only by their case are named after the copy
// (citext takes them for one); the copy's checks still see every value.
TEST_F(PgTrialServer, ValuesDifferingOnlyByCaseAreNamed) {
  std::string why;
  const std::string text_schema = pgtrial::citext_schema(server_->socket_dsn(), why);
  ASSERT_EQ(text_schema, "tarnwick_access") << why;
  pgtrial::Database d;
  d.source_id = 1;
  d.name = "Casse";
  pgtrial::Table t{1, "Villes", 4, {}, {}};
  pgtrial::Column state;
  state.name = "Etat";
  state.type = "TEXT";
  state.size = 2;
  pgtrial::Column code = state;
  code.name = "Code";
  t.columns = {state, code};
  d.tables = {t};
  pgtrial::PlanOptions plan_options;
  plan_options.citext_schema = text_schema;
  const auto plan = pgtrial::build_plan({d}, plan_options);
  pgtrial::TrialOptions options;
  options.dsn = server_->socket_dsn();
  options.drop = true;
  options.copy_table = [](const pgtrial::DatabasePlan&, const pgtrial::Table&, const std::string&, pgtrial::CopySink& sink,
                          pgtrial::ValueChecker& checker) {
    const char* rows[][2] = {{"CA", "a"}, {"ca", "b"}, {"NY", "c"}, {"Ca", "d"}};
    for (const auto& r : rows) {
      checker.add(0, false, r[0], "", nullptr);
      checker.add(1, false, r[1], "", nullptr);
      sink.put(std::string(r[0]) + "\t" + r[1] + "\n");
    }
    return std::pair<long long, long long>{4, 4};
  };
  const auto rows = pgtrial::run_trial(plan, options, [](const std::string&) {});
  const pgtrial::TrialRow* data = nullptr;
  for (const auto& r : rows)
    if (r.step == "data") data = &r;
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, "ok") << data->message;
  EXPECT_NE(data->message.find("2 colonnes identiques sur 2 ; colonne Etat : 2 valeurs ne different que par la casse"),
            std::string::npos)
      << data->message;
  EXPECT_EQ(data->message.find("colonne Code"), std::string::npos) << data->message;
}

// The trial never takes over a schema it did not create, and never drops
// anything outside its own: a database named after the server's public
// schema, an empty schema of the database's name, views and foreign keys of
// another schema built on the trial's tables.
TEST_F(PgTrialServer, SchemasTheProgramDidNotCreateAndOtherSchemasAreNeverTouched) {
  const std::string schema = "Northwind_ProblemsAndFixes";
  const std::string project = (*dir_ / "public.twproj").string();
  fs::copy_file(*project_, project, fs::copy_options::overwrite_existing);
  sql::Db(project, false, false).exec("UPDATE sources SET display_name = 'public'");
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass finds a table in public
    out.clear();
    ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn()}, &out), 0) << out;
    if (pass == 0) server_->scalar("CREATE TABLE public.canary (x int); SELECT 1");
  }
  {
    sql::Db db(project, false, true);
    auto st = db.prepare("SELECT status, message FROM migration_trials WHERE step = 'schema'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "left_out");
    EXPECT_NE(st.text(1).find("propre au serveur"), std::string::npos) << st.text(1);
  }
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_class WHERE relname = 'canary'"), "1");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"), "1");
  EXPECT_EQ(server_->scalar("SELECT obj_description('public'::regnamespace, 'pg_namespace')"), "standard public schema");
  server_->scalar("DROP TABLE public.canary; SELECT 1");

  // An empty schema of the database's name, not made by the program.
  server_->scalar("CREATE SCHEMA \"" + schema + "\"; SELECT 1");
  out.clear();
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn()}, &out), 0) << out;
  EXPECT_NE(std::get<1>(trials().at("schema:" + schema)).find("n'est pas marque"), std::string::npos);
  EXPECT_EQ(server_->scalar("SELECT coalesce(obj_description('\"" + schema + "\"'::regnamespace, 'pg_namespace'), '-')"),
            "-");
  server_->scalar("DROP SCHEMA \"" + schema + "\"; SELECT 1");

  // The trial's schema, then another schema built on its tables: a re-run
  // and --drop leave both alone.
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn()}, &out), 0) << out;
  const struct {
    const char* sql;
    const char* object;
  } dependents[] = {
      {"CREATE VIEW other.v AS SELECT * FROM \"Northwind_ProblemsAndFixes\".\"Products\"", "view other.v"},
      {"CREATE TABLE other.t (p integer REFERENCES \"Northwind_ProblemsAndFixes\".\"Products\")", "constraint t_p_fkey"},
  };
  for (const auto& d : dependents) {
    server_->scalar("CREATE SCHEMA IF NOT EXISTS other; " + std::string(d.sql) + "; SELECT 1");
    for (const char* drop : {"", "--drop"}) {
      out.clear();
      std::vector<std::string> args = {"--dsn", server_->socket_dsn()};
      if (*drop) args.push_back(drop);
      ASSERT_EQ(trial(args, &out), 0) << out;
      const auto row = trials().at("schema:" + schema);
      EXPECT_EQ(std::get<0>(row), "failed") << d.sql;
      EXPECT_NE(std::get<1>(row).find("des objets d'autres schemas en dependent (" + std::string(d.object)),
                std::string::npos)
          << std::get<1>(row);
    }
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_class WHERE relnamespace = 'other'::regnamespace"), "1") << d.sql;
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_constraint WHERE connamespace = 'other'::regnamespace"),
              d.object[0] == 'c' ? "1" : "0");
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + schema + "'") != "0",
              true);
    server_->scalar("DROP SCHEMA other CASCADE; SELECT 1");
  }
  // Nothing outside depends on it any more: replaced, then dropped.
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--drop"}, &out), 0) << out;
  EXPECT_EQ(std::get<0>(trials().at("schema:" + schema)), "ok");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema + "'"), "0");
}

// With standard_conforming_strings off a backslash in '...' escapes the
// quote: a query's text literal ending in one must still end there.
TEST_F(PgTrialServer, TextLiteralsHoldUnderEitherStringSetting) {
  const std::string project = (*dir_ / "literals.twproj").string();
  fs::copy_file(*project_, project, fs::copy_options::overwrite_existing);
  sql::Db(project, false, false)
      .exec("INSERT INTO objects (source_id, kind, name, normalized_name, content) VALUES ((SELECT min(id) FROM sources), "
            "'query', 'qInject', 'qinject', 'SELECT ProductName FROM Products WHERE ProductName = \"x\\\" OR "
            "ProductName = \"; DROP TABLE public.canary; --\"')");
  server_->scalar("CREATE TABLE public.canary (x int); SELECT 1");
  for (const char* setting : {"off", "on"}) {
    server_->scalar(std::string("ALTER ROLE trial SET standard_conforming_strings = ") + setting + "; SELECT 1");
    std::string out;
    ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn()}, &out), 0) << out;
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_class WHERE relname = 'canary'"), "1") << setting;
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM \"Northwind_ProblemsAndFixes\".\"qInject\""), "0") << setting;
    EXPECT_NE(server_->scalar("SELECT pg_get_viewdef('\"Northwind_ProblemsAndFixes\".\"qInject\"'::regclass)")
                  .find("=) '; DROP TABLE public.canary; --'::tarnwick_access.citext"),
              std::string::npos)
        << setting << " " << server_->scalar("SELECT pg_get_viewdef('\"Northwind_ProblemsAndFixes\".\"qInject\"'::regclass)");
  }
  server_->scalar("ALTER ROLE trial RESET standard_conforming_strings; DROP TABLE public.canary; "
                  "DROP SCHEMA \"Northwind_ProblemsAndFixes\" CASCADE; SELECT 1");
}

// Three translated views against the same queries worked out on the rows the
// project's reader gives from the Access file.
TEST_F(PgTrialServer, ViewsGiveTheRowsOfTheAccessQueries) {
  std::string out;
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const mdb::Database file((*dir_ / "bases" / "Northwind_ProblemsAndFixes.accdb").string());
  const mdb::TableData products = file.read_table("Products");
  const std::string s = "\"Northwind_ProblemsAndFixes\".";

  // Current Product List: products not discontinued.
  std::multiset<std::string> current, expensive, above;
  double sum = 0;
  std::vector<std::pair<double, std::string>> prices;
  for (size_t i = 0; i < products.rows.size(); ++i) {
    const std::string name = products.at(i, "ProductName").text;
    if (products.at(i, "Discontinued").as_int() == 0)
      current.insert(std::to_string(products.at(i, "ProductID").as_int()) + "|" + name);
    const double price = std::stod(products.at(i, "UnitPrice").text);
    sum += price;
    prices.push_back({price, name});
  }
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Current Product List\""), current);

  // Ten Most Expensive Products: the ten highest prices, ties included.
  std::sort(prices.rbegin(), prices.rend());
  for (const auto& [price, name] : prices)
    if (expensive.size() < 10 || price == prices[9].first) expensive.insert(name);
  EXPECT_EQ(server_->rows("SELECT \"TenMostExpensiveProducts\" FROM " + s + "\"Ten Most Expensive Products\""), expensive);

  // Products Above Average Price.
  const double average = sum / static_cast<double>(prices.size());
  for (const auto& [price, name] : prices)
    if (price > average) above.insert(name);
  EXPECT_EQ(server_->rows("SELECT \"ProductName\" FROM " + s + "\"Products Above Average Price\""), above);
  EXPECT_FALSE(current.empty());
  EXPECT_FALSE(above.empty());

  // Product Sales for 1997, per quarter shipped: CCur, DatePart, 1 - [Discount] in Single.
  const NorthwindSales sales = northwind_sales(file, "1997", true);
  EXPECT_GT(sales.by_product.size(), 200u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Product Sales for 1997\""), sales.by_product);
  // Category Sales for 1997, a query on that one
  EXPECT_EQ(sales.by_category.size(), 8u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Category Sales for 1997\""), sales.by_category);
  // Quarterly Orders by Product, a crosstab: one column per quarter, Null
  // where the product was not ordered by that customer that quarter.
  EXPECT_GT(sales.crosstab.size(), 200u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Quarterly Orders by Product\""), sales.crosstab);
  expect_order_views(s, sales);
}

// The Access 97 Northwind writes its dates with two-digit years (Between
// #1/1/95# And #12/31/95#): its three sales queries are the same views, over
// 1995.
TEST_F(PgTrialServer, TwoDigitYearViewsGiveTheRowsOfTheAccessQueries) {
  const fs::path dir = *dir_ / "nwind97";
  fs::create_directories(dir / "bases");
  const fs::path base = dir / "bases" / "Nwind97.mdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "wild" / "Nwind97.mdb", base, fs::copy_options::overwrite_existing);
  const std::string project = (dir / "nwind97.twproj").string();
  std::string out;
  ASSERT_EQ(run({TARNWICK_BINARY, "scan", "--project", "Nwind", "--input", (dir / "bases").string(), "--output", project,
                 "--jobs", "1"},
                &out),
            0)
      << out;
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const NorthwindSales sales = northwind_sales(mdb::Database(base.string()), "1995", false);
  const std::string s = "\"Nwind97\".";
  EXPECT_GT(sales.by_product.size(), 70u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Product Sales for 1995\""), sales.by_product);
  EXPECT_EQ(sales.by_category.size(), 8u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Category Sales for 1995\""), sales.by_category);
  EXPECT_GT(sales.crosstab.size(), 200u);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Quarterly Orders by Product\""), sales.crosstab);
  // (its Order Details Extended is left out: DISTINCTROW over two tables)
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Order Subtotals\""), sales.by_order);
  server_->scalar("DROP SCHEMA \"Nwind97\" CASCADE; SELECT 1");
}

// Northwind 2000's SupplierQuery joins texts with + (Null where the column
// is Null, unlike &), its unnamed last item Expr1000; its rows against the
// same values worked out from the file's Suppliers by the project's reader,
// and its sales views as those of the other Northwinds.
TEST_F(PgTrialServer, TextPlusViewGivesTheRowsOfTheAccessQuery) {
  const fs::path dir = *dir_ / "nw2000";
  fs::create_directories(dir / "bases");
  const fs::path base = dir / "bases" / "Northwind2000.mdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "wild" / "Northwind2000.mdb", base, fs::copy_options::overwrite_existing);
  const std::string project = (dir / "nw2000.twproj").string();
  std::string out;
  ASSERT_EQ(run({TARNWICK_BINARY, "scan", "--project", "Nw", "--input", (dir / "bases").string(), "--output", project,
                 "--jobs", "1"},
                &out),
            0)
      << out;
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const mdb::Database file(base.string());
  const mdb::TableData suppliers = file.read_table("Suppliers");
  const std::pair<const char*, const char*> parts[] = {
      {", \"", "CompanyName"}, {"\" , \"", "ContactName"}, {"\" , \"", "ContactTitle"}, {"\" , \"", "Address"},
      {"\" , \"", "City"},    {"\" , \"", "Region"},      {"\", \"", "PostalCode"},    {"\" , \"", "Country"},
      {"\",\"", "Phone"},     {"\",\"", "Fax"},           {"\",\"", "HomePage"}};
  std::multiset<std::string> expected;
  size_t nulls = 0;
  for (size_t i = 0; i < suppliers.rows.size(); ++i) {
    std::string line = "aSupplierList.Add(new Supplier(" + std::to_string(suppliers.at(i, "SupplierID").as_int());
    for (const auto& [text, column] : parts) {
      const auto& v = suppliers.at(i, column);
      nulls += v.null;
      line += "|" + (v.null ? std::string() : text + v.text);
    }
    expected.insert(line + "|\"));");
  }
  EXPECT_GT(nulls, 0u);  // Null columns, where + and & differ
  EXPECT_EQ(server_->rows("SELECT * FROM \"Northwind2000\".\"SupplierQuery\""), expected);
  EXPECT_EQ(server_->scalar("SELECT column_name FROM information_schema.columns WHERE table_schema = 'Northwind2000' AND "
                            "table_name = 'SupplierQuery' AND ordinal_position = 13"),
            "Expr1000");
  // its sales views, 1 - [Discount] in Single
  const NorthwindSales sales = northwind_sales(file, "1997", true);
  const std::string s = "\"Northwind2000\".";
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Product Sales for 1997\""), sales.by_product);
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Quarterly Orders by Product\""), sales.crosstab);
  expect_order_views(s, sales);
  server_->scalar("DROP SCHEMA \"Northwind2000\" CASCADE; SELECT 1");
}

// Three translated views against the same queries run on the Access file by
// the mdbtools ODBC driver. Its SQL engine takes neither the designer's
// table qualifiers and nested parentheses nor UNION: each query is given to
// it in that plainer form (a UNION as its two SELECTs, the union made here).
TEST_F(PgTrialServer, ViewsGiveTheRowsTheOdbcDriverReadsFromTheFile) {
  std::string out, why;
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const fs::path northwind = *dir_ / "bases" / "Northwind_ProblemsAndFixes.accdb";
  const std::string s = "\"Northwind_ProblemsAndFixes\".";

  // Current Product List: WHERE (([Product List].Discontinued)=No)
  const auto current = odbc_rows(northwind, "SELECT ProductID, ProductName FROM Products WHERE Discontinued = 0", why);
  if (!current) GTEST_SKIP() << why;
  EXPECT_FALSE(current->empty());
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Current Product List\""), *current);

  // Customers and Suppliers by City: a UNION (distinct rows) of two SELECTs.
  std::set<std::string> by_city;
  for (const char* table : {"Customers", "Suppliers"}) {
    const auto half = odbc_rows(northwind, std::string("SELECT City, CompanyName, ContactName FROM ") + table, why);
    ASSERT_TRUE(half) << why;
    for (const auto& r : *half) by_city.insert(r + "|" + table);
  }
  EXPECT_EQ(server_->rows("SELECT * FROM " + s + "\"Customers and Suppliers by City\""),
            std::multiset<std::string>(by_city.begin(), by_city.end()));

  // qryListCustomersChangedInCode, from another application (a project of its own).
  const fs::path dao_dir = *dir_ / "dao";
  fs::create_directories(dao_dir / "bases");
  const fs::path dao = dao_dir / "bases" / "DAOExamples_2007.accdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "apps" / "DAOExamples_2007.accdb", dao, fs::copy_options::overwrite_existing);
  const std::string project = (dao_dir / "dao.twproj").string();
  ASSERT_EQ(run({TARNWICK_BINARY, "scan", "--project", "Dao", "--input", (dao_dir / "bases").string(), "--output", project,
                 "--jobs", "1"},
                &out),
            0)
      << out;
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;
  const auto wa =
      odbc_rows(dao, "SELECT Company, [State/Province] FROM Customers WHERE [State/Province] = 'WA'", why);
  ASSERT_TRUE(wa) << why;
  EXPECT_FALSE(wa->empty());
  EXPECT_EQ(server_->rows("SELECT * FROM \"DAOExamples_2007\".\"qryListCustomersChangedInCode\""), *wa);
  server_->scalar("DROP SCHEMA \"DAOExamples_2007\" CASCADE; SELECT 1");
}

TEST_F(PgTrialServer, TheServerAcceptsEveryTranslatedQuery) {
  std::string why;
  ASSERT_EQ(pgtrial::citext_schema(server_->socket_dsn(), why), "tarnwick_access") << why;
  server_->scalar(std::string("CREATE SCHEMA cases; SET search_path TO cases; ") + case_tables_sql() + " SELECT 1");
  int n = 0;
  for (const auto& c : faithful_cases()) {
    const auto r = tarnwick::pgtrial::translate_query(c.access, case_names());
    ASSERT_TRUE(r.ok) << c.access;
    const std::string view = "cases.v" + std::to_string(++n);
    server_->scalar("SET search_path TO cases; CREATE VIEW " + view + " AS " + r.sql + "; SELECT 1");
    EXPECT_EQ(server_->scalar("SELECT count(*) FROM pg_views WHERE schemaname = 'cases' AND viewname = 'v" +
                              std::to_string(n) + "'"),
              "1")
        << c.access << "\n" << r.sql;
  }
  server_->scalar("DROP SCHEMA cases CASCADE; SELECT 1");
}

// A crosstab with fixed columns gives Access's cells: Null where no row falls
// in the cell (also for Count), the count where rows do; the row headings
// and their totals over every row, listed column or not.
TEST_F(PgTrialServer, CrosstabViewGivesTheCellsOfAccess) {
  const auto r = tarnwick::pgtrial::translate_query(
      "TRANSFORM Count(x) SELECT a, Sum(x) AS Total FROM t GROUP BY a PIVOT b IN ('u', 'v')");
  ASSERT_TRUE(r.ok) << r.reason;
  server_->scalar("CREATE SCHEMA xt; SET search_path TO xt; CREATE TABLE t (a text, b text, x integer); "
                  "INSERT INTO t VALUES ('r1', 'u', 5), ('r1', 'u', NULL), ('r1', 'v', 1), ('r2', 'v', 2), "
                  "('r3', 'w', 3), ('r4', 'u', NULL); CREATE VIEW xt.cross AS " + r.sql + "; SELECT 1");
  EXPECT_EQ(server_->rows("SELECT * FROM xt.cross"),
            (std::multiset<std::string>{"r1|6|1|1", "r2|2||1", "r3|3||", "r4||0|"}));
  server_->scalar("DROP SCHEMA xt CASCADE; SELECT 1");
}

// Domain functions read their domain as Access does: the first row in the
// table's order for DLookUp and DFirst, the last for DLast, 0 from DCount
// and Null from the others where no row matches the criteria; an alias
// named by another item gives that item's value.
TEST_F(PgTrialServer, DomainFunctionsAndReusedAliasesGiveTheRowsOfAccess) {
  std::string why;
  ASSERT_EQ(pgtrial::citext_schema(server_->socket_dsn(), why), "tarnwick_access") << why;
  const pgtrial::TableColumns columns = {{"t", {{"k", "K"}, {"b", "B"}, {"x", "X"}}}, {"o", {{"k", "K"}}}};
  const std::unordered_map<std::string, std::string> names = {{"t", "T"}, {"o", "O"}, {"k", "K"}, {"b", "B"}, {"x", "X"}};
  server_->scalar("CREATE SCHEMA dom; SET search_path TO dom; CREATE TABLE \"T\" (\"K\" integer, \"B\" text, \"X\" integer); "
                  "INSERT INTO \"T\" VALUES (2, 'second', 5), (1, 'first', NULL), (3, 'third', 7), (1, 'again', 1); "
                  "CREATE TABLE \"O\" (\"K\" integer); INSERT INTO \"O\" VALUES (1), (9); SELECT 1");
  struct Case {
    const char* access;
    std::multiset<std::string> rows;
    const char* columns = "*";  // read from the view
  };
  const Case cases[] = {
      {"SELECT k, DLookUp(\"[b]\", \"t\", \"[k] = 1\") AS lk, DCount(\"x\", \"t\", \"k = 1\") AS n, "
       "DCount(\"*\", \"t\", \"k = 1\") AS rows_, DSum(\"x\", \"[t]\", \"k = 4\") AS none FROM o",
       {"1|first|1|2|", "9|first|1|2|"}},
      {"SELECT DFirst(\"b\", \"t\") AS f, DLast(\"b\", \"t\") AS l, DMin(\"x\", \"t\") AS lo, DMax(\"b\", \"t\", "
       "\"b Like 's*'\") AS hi, DAvg(\"x\", \"t\", \"k < 3\") AS av, DLookUp(\"b\", \"t\", \"k = 4\") AS nothing FROM o "
       "WHERE k = 1",
       {"second|again|1|second|3|"},
       "f, l, lo, hi, av::float8, nothing"},
      {"SELECT k * 2 AS dbl, dbl + 1 AS nxt, [dbl] * [nxt] AS prod, x AS k2 FROM t WHERE k = 3", {"6|7|42|7"}},
      // a name that is a column of the table stays the column
      {"SELECT x + 100 AS k, k AS original FROM t WHERE b = 'third'", {"107|3"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto r = pgtrial::translate_query(c.access, names, {}, columns);
    ASSERT_TRUE(r.ok) << c.access << ": " << r.reason;
    const std::string view = "dom.v" + std::to_string(++n);
    server_->scalar("SET search_path TO dom, tarnwick_access; CREATE VIEW " + view + " AS " + r.sql + "; SELECT 1");
    EXPECT_EQ(server_->rows(std::string("SELECT ") + c.columns + " FROM " + view), c.rows) << c.access << "\n" << r.sql;
  }
  server_->scalar("DROP SCHEMA dom CASCADE; SELECT 1");
}

// Queries that are not plain views, and the action SQL of the code, on the
// server over rows of a small table: a parameter query and a form reference
// as functions that return the rows of their arguments (compared without
// case, as Access compares), action queries created and tried once without
// a trace, a crosstab whose columns are read from the rows, the code's
// statements dry-run with what they would touch; each stored with its
// statement.
TEST_F(PgTrialServer, FunctionsDryRunsAndCrosstabsFromTheData) {
  std::string why;
  const std::string text_schema = pgtrial::citext_schema(server_->socket_dsn(), why);
  ASSERT_EQ(text_schema, "tarnwick_access") << why;
  pgtrial::Database d;
  d.name = "Rt";
  d.tables = {{1, "t", 3, {{"k", "LONG", 4, false}, {"a", "TEXT", 10, true}}, {{"PrimaryKey", {"k"}, true, true}}},
              {2, "tmp", 0, {{"k", "LONG", 4, false}}, {}}};
  d.queries = {{10, "qParam", "PARAMETERS Who Text (255); SELECT k FROM t WHERE a = [Who]", "select"},
               {11, "qForm", "SELECT a FROM t WHERE k = [Forms]![F]![C]", "select"},
               {12, "qOnParam", "SELECT * FROM qParam", "select"},
               {13, "qDel", "DELETE * FROM t WHERE k > 1", "delete"},
               {14, "qMake", "SELECT k INTO t2 FROM t", "maketable"},
               {15, "qUpd", "PARAMETERS N Long; UPDATE t SET a = 'z' WHERE k = N", "update"},
               {16, "qCross", "TRANSFORM Sum(k) SELECT a FROM t GROUP BY a PIVOT k", "crosstab"},
               {17, "qBroken", "UPDATE t SET nope = 1", "update"},
               {18, "qCrossNull", "TRANSFORM Count(k) SELECT k FROM t GROUP BY k PIVOT IIf(k > 2, Null, a)", "crosstab"}};
  d.forms = {{"F", "t", {{"C", "k"}}}};
  d.modules = {{20, "modJobs",
                "Sub Run()\n  CurrentDb.Execute \"UPDATE t SET a = 'z' WHERE k = \" & lngK\n"
                "  DoCmd.RunSQL \"DELETE FROM t WHERE a = 'y'\"\n"
                "  CurrentDb.Execute \"DROP TABLE tmp\"\n"
                "  CurrentDb.Execute \"DROP TABLE t\"\n"
                "  CurrentDb.Execute \"CREATE TABLE tLog (n COUNTER, m TEXT(20))\"\nEnd Sub\n"}};
  pgtrial::TrialOptions options;
  options.dsn = server_->socket_dsn();
  options.check_values = false;
  options.copy_table = [](const pgtrial::DatabasePlan&, const pgtrial::Table& t, const std::string&, pgtrial::CopySink& sink,
                          pgtrial::ValueChecker&) {
    if (t.name != "t") return std::pair<long long, long long>(0, 0);
    sink.put("1\tx\n2\ty\n3\tY\n");
    return std::pair<long long, long long>(3, 3);
  };
  const auto rows = pgtrial::run_trial(pgtrial::build_plan({d}, pgtrial::PlanOptions{text_schema}), options,
                                       [](const std::string&) {});
  std::map<std::string, pgtrial::TrialRow> by;
  for (const auto& r : rows) by[r.step + ":" + r.object] = r;
  auto expect = [&](const std::string& key, const char* status, std::optional<long long> trial_rows) {
    ASSERT_TRUE(by.count(key)) << key;
    EXPECT_EQ(by[key].status, status) << key << " " << by[key].message;
    EXPECT_EQ(by[key].statement.trial_rows, trial_rows) << key << " " << by[key].message;
  };
  // Trial arguments from the rows: the lowest a ('x'), the lowest k (1).
  expect("function:qParam", "ok", 1);
  expect("function:qForm", "ok", 1);
  expect("view:qOnParam", "left_out", std::nullopt);
  expect("action_query:qDel", "ok", 2);
  expect("action_query:qMake", "ok", 3);
  expect("action_query:qUpd", "ok", 1);
  expect("action_query:qBroken", "failed", std::nullopt);
  expect("view:qCross", "ok", std::nullopt);
  expect("vba_sql:modJobs (ligne 2)", "ok", 1);
  expect("vba_sql:modJobs (ligne 3)", "ok", 2);  // 'y' and 'Y': Access compares without case
  // Definitions run as written and are rolled back; a table the views read
  // cannot be dropped on PostgreSQL (Access drops it and its queries break).
  expect("vba_sql:modJobs (ligne 4)", "ok", std::nullopt);
  expect("vba_sql:modJobs (ligne 5)", "failed", std::nullopt);
  expect("vba_sql:modJobs (ligne 6)", "ok", std::nullopt);
  EXPECT_NE(by["vba_sql:modJobs (ligne 4)"].message.find("(ROLLBACK) : reussi"), std::string::npos)
      << by["vba_sql:modJobs (ligne 4)"].message;
  EXPECT_NE(by["vba_sql:modJobs (ligne 5)"].message.find("depend on it"), std::string::npos)
      << by["vba_sql:modJobs (ligne 5)"].message;
  EXPECT_NE(by["action_query:qBroken"].message.find("\"nope\""), std::string::npos) << by["action_query:qBroken"].message;
  EXPECT_NE(by["view:qCross"].message.find("colonnes lues dans les données au moment de l'essai"), std::string::npos)
      << by["view:qCross"].message;
  EXPECT_NE(by["function:qParam"].message.find("($1 = 'x') : 1 lignes rendues"), std::string::npos)
      << by["function:qParam"].message;

  // The functions return their arguments' rows; the form reference is typed
  // from the field its control is bound to.
  EXPECT_EQ(server_->rows("SELECT k FROM \"Rt\".\"qParam\"('y')"), (std::multiset<std::string>{"2", "3"}));
  EXPECT_EQ(server_->scalar("SELECT a FROM \"Rt\".\"qForm\"(1)"), "x");
  EXPECT_EQ(server_->scalar("SELECT pg_get_function_identity_arguments('\"Rt\".\"qForm\"'::regproc)"), "integer");
  EXPECT_EQ(server_->scalar("SELECT pg_get_function_result('\"Rt\".\"qParam\"'::regproc)"), "TABLE(k integer)");
  // Nothing the dry runs did stays: the rows, no made table.
  EXPECT_EQ(server_->rows("SELECT k || a FROM \"Rt\".t"), (std::multiset<std::string>{"1x", "2y", "3Y"}));
  EXPECT_EQ(server_->scalar("SELECT to_regclass('\"Rt\".t2') IS NULL AND to_regclass('\"Rt\".\"tLog\"') IS NULL AND to_regclass('\"Rt\".tmp') IS NOT NULL"), "t");
  // The crosstab's columns are the values found: one row per heading.
  EXPECT_EQ(server_->rows("SELECT lower(a), \"1\", \"2\", \"3\" FROM \"Rt\".\"qCross\""),
            (std::multiset<std::string>{"x|1||", "y||2|3"}));
  // Rows without a heading are Access's column "<>", first.
  expect("view:qCrossNull", "ok", std::nullopt);
  EXPECT_EQ(server_->scalar("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
                            "'\"Rt\".\"qCrossNull\"'::regclass AND attnum > 0"),
            "k,<>,x,y");
  EXPECT_EQ(server_->rows("SELECT * FROM \"Rt\".\"qCrossNull\""),
            (std::multiset<std::string>{"1||1|", "2|||1", "3|1||"}));
  // The action query's function runs when called, as Access's query does.
  EXPECT_EQ(server_->scalar("BEGIN; CREATE TEMPORARY TABLE n AS SELECT \"Rt\".\"qUpd\"(2) AS n; ROLLBACK; SELECT 1"), "1");

  // Stored with the run, read back for the reports.
  const fs::path project = *dir_ / "statements.twproj";
  {
    sql::Db db(project.string());
    pgtrial::save_trials(db, rows);
  }
  sql::Db db(project.string(), false, true);
  std::map<std::string, pgtrial::TrialRow> stored;
  pgtrial::for_each_trial_statement(db, [&](const pgtrial::TrialRow& r) { stored[r.object] = r; });
  ASSERT_TRUE(stored.count("modJobs (ligne 2)"));
  const auto& code = stored["modJobs (ligne 2)"].statement;
  EXPECT_EQ(code.line, 2);
  EXPECT_EQ(code.written_table, "t");
  EXPECT_EQ(code.pg_sql, "UPDATE \"t\" SET \"a\" = 'z' WHERE \"k\" = $1");
  EXPECT_EQ(code.parameters, "$1 = lngK");
  EXPECT_EQ(code.access_sql, "CurrentDb.Execute \"UPDATE t SET a = 'z' WHERE k = \" & lngK");
  EXPECT_EQ(stored["qDel"].statement.trial_rows, 2);
  EXPECT_EQ(stored["qDel"].step, "action_query");
  EXPECT_EQ(stored["qBroken"].status, "failed");
  const auto figures = pgtrial::read_trial_figures(db, 0);
  EXPECT_EQ(figures.functions_created, 2);
  EXPECT_EQ(figures.action_queries, 4);
  EXPECT_EQ(figures.action_queries_tried, 3);
  EXPECT_EQ(figures.code_statements, 5);
  EXPECT_EQ(figures.code_statements_tried, 4);
  server_->scalar("DROP SCHEMA \"Rt\" CASCADE; SELECT 1");
}

// The records of an Access table as mdbtools reads them (mdb-export), each
// its fields; nullopt when mdb-export fails.
std::optional<std::vector<std::vector<std::string>>> mdb_records(const fs::path& file, const std::string& table) {
  std::string out;
  if (run({"/usr/bin/mdb-export", "-H", "-Q", "-d", "\x1f", "-R", "\x1e", file.string(), table}, &out) != 0)
    return std::nullopt;
  std::vector<std::vector<std::string>> records;
  size_t at = 0;
  for (size_t end = out.find('\x1e'); end != std::string::npos; at = end + 1, end = out.find('\x1e', at)) {
    std::string record = out.substr(at, end - at);
    while (!record.empty() && record.front() == '\n') record.erase(0, 1);
    std::vector<std::string> fields;
    size_t f = 0;
    for (size_t e = record.find('\x1f'); ; f = e + 1, e = record.find('\x1f', f)) {
      fields.push_back(record.substr(f, e == std::string::npos ? std::string::npos : e - f));
      if (e == std::string::npos) break;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

// The apps fixtures and the query test files: every SELECT, UNION and
// crosstab query is created (a view or a function) or left out with its
// reason; the action queries of the query test files are created and tried;
// the action SQL of the code is listed and dry-run, and what a dry run
// would touch is what mdbtools reads in the file.
TEST_F(PgTrialServer, TheAppsQueriesAndTheirCodesActionSqlAreCarriedOverOrLeftOutWithAReason) {
  const fs::path bases = *dir_ / "apps_bases";
  fs::create_directories(bases);
  for (const auto& e : fs::directory_iterator(fs::path(TARNWICK_FIXTURES) / "apps"))
    if (e.path().extension() == ".accdb" || e.path().extension() == ".mdb") fs::copy_file(e.path(), bases / e.path().filename());
  for (const char* f : {"queryTestV1997.mdb", "queryTestV2003.mdb", "queryTestV2010.accdb"})
    fs::copy_file(fs::path(TARNWICK_FIXTURES) / "format" / f, bases / f);
  const std::string project = (*dir_ / "apps.twproj").string();
  std::string out;
  ASSERT_EQ(run({TARNWICK_BINARY, "scan", "--project", "Apps", "--input", bases.string(), "--output", project, "--jobs", "2"},
                &out),
            0)
      << out;
  out.clear();
  ASSERT_EQ(run({TARNWICK_BINARY, "migrate-trial", project, "--dsn", server_->socket_dsn(), "--data"}, &out), 0) << out;

  sql::Db db(project, false, true);
  {
    // Each saved query has its step; a created one exists on the server.
    auto st = db.prepare(
        "SELECT s.display_name, o.name, json_extract(o.properties, '$.query_type'), t.step, t.status, t.message "
        "FROM objects o JOIN sources s ON s.id = o.source_id LEFT JOIN migration_trials t ON t.object_id = o.id "
        "AND t.step IN ('view', 'function', 'action_query') WHERE o.kind = 'query'");
    int select_family = 0, created = 0;
    while (st.step()) {
      const std::string where = st.text(0) + "." + st.text(1), type = st.text(2), step = st.text(3), status = st.text(4);
      ASSERT_FALSE(step.empty()) << where << " sans etape";
      if (status != "ok") EXPECT_FALSE(st.text(5).empty()) << where;
      if (type != "select" && type != "union" && type != "crosstab") continue;
      ++select_family;
      EXPECT_TRUE(step == "view" || step == "function") << where << " " << step;
      // Failures are queries broken in Access itself (the query test files:
      // a UNION term without FROM, an aggregate in WHERE over text, a
      // column twice through T.*).
      if (status == "failed") EXPECT_EQ(st.text(0).rfind("queryTest", 0), 0u) << where << " : " << st.text(5);
      if (status != "ok") continue;
      ++created;
      const std::string object = "'\"" + st.text(0) + "\".\"" + st.text(1) + "\"'";
      EXPECT_EQ(server_->scalar(step == "view" ? "SELECT to_regclass(" + object + ") IS NOT NULL"
                                               : "SELECT to_regproc(" + object + ") IS NOT NULL"),
                "t")
          << where;
    }
    EXPECT_GE(select_family, 50);
    EXPECT_GE(created, 27);
  }
  // The action queries of the query test files, each file alike.
  std::map<std::string, std::tuple<std::string, std::string, long long>> actions;
  pgtrial::for_each_trial_statement(db, [&](const pgtrial::TrialRow& r) {
    if (r.step == "action_query" && r.database.rfind("queryTest", 0) == 0)
      actions[r.database + "." + r.object] = {r.status, r.message, r.statement.trial_rows.value_or(-1)};
  });
  for (const char* file : {"queryTestV1997", "queryTestV2003", "queryTestV2010"}) {
    const std::string f = file;
    ASSERT_TRUE(actions.count(f + ".DeleteQuery")) << f;
    EXPECT_EQ(std::get<0>(actions[f + ".DeleteQuery"]), "ok") << std::get<1>(actions[f + ".DeleteQuery"]);
    EXPECT_EQ(std::get<0>(actions[f + ".MakeTableQuery"]), "ok") << std::get<1>(actions[f + ".MakeTableQuery"]);
    // INSERT INTO Table3 (col2, col2, col3): the server refuses a column named twice.
    EXPECT_EQ(std::get<0>(actions[f + ".AppendQuery"]), "failed");
    EXPECT_NE(std::get<1>(actions[f + ".AppendQuery"]).find("specified more than once"), std::string::npos);
    // It sets [Table2].[col1], a table the query does not name.
    EXPECT_EQ(std::get<0>(actions[f + ".UpdateQuery"]), "left_out");
    EXPECT_NE(std::get<1>(actions[f + ".UpdateQuery"]).find("Table2"), std::string::npos);
    // What the dry runs would touch: the rows mdbtools reads that the
    // statements select (DELETE ... WHERE col1 > "blah", compared without case).
    const auto table1 = mdb_records(bases / (f + (f == "queryTestV2010" ? ".accdb" : ".mdb")), "Table1");
    ASSERT_TRUE(table1) << f;
    long long over = 0;
    for (const auto& r : *table1) over += !r.empty() && !r[0].empty() && tarnwick::ascii_lower(r[0]) > "blah";
    EXPECT_EQ(std::get<2>(actions[f + ".DeleteQuery"]), over) << f;
  }
  // The action SQL of the code: each statement tried or left out with its
  // reason; what it would touch is what the file holds.
  int code_statements = 0, tried = 0;
  std::map<std::string, pgtrial::TrialRow> code;
  pgtrial::for_each_trial_statement(db, [&](const pgtrial::TrialRow& r) {
    code[r.database + "." + r.object] = r;
    if (r.step != "vba_sql") return;
    ++code_statements;
    tried += r.status == "ok";
    EXPECT_NE(r.status, "failed") << r.database << "." << r.object << " : " << r.message;
    if (r.status != "ok") EXPECT_FALSE(r.message.empty());
    EXPECT_GT(r.statement.line, 0);
  });
  EXPECT_GE(code_statements, 11);
  EXPECT_GE(tried, 9);
  // Definitions in the code: the tables a module creates are created in
  // the dry run with Access's types; a constraint added to a table the file
  // does not hold is left out.
  struct Definition {
    const char* statement;
    const char* status;
    const char* part;  // of the PostgreSQL form, or of the reason
  };
  const Definition definitions[] = {
      {"DAOExamples_2007.MODddl (ligne 30)", "ok",
       "CREATE TABLE \"tblParent\" (\"ParentID\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, \"ParentDesc\" "},
      {"DAOExamples_2007.MODddl (ligne 39)", "ok", "\"ParentId\" integer, \"ChildDesc\" "},
      {"DAOExamples_2007.MODddl (ligne 58)", "left_out", "pas une table de l'essai (tblChild)"},
  };
  for (const auto& def : definitions) {
    ASSERT_TRUE(code.count(def.statement)) << def.statement;
    const auto& r = code[def.statement];
    EXPECT_EQ(r.status, def.status) << def.statement << " : " << r.message;
    EXPECT_NE((r.status == "ok" ? r.statement.pg_sql : r.message).find(def.part), std::string::npos)
        << def.statement << " : " << r.statement.pg_sql << " / " << r.message;
    if (r.status == "ok") EXPECT_NE(r.message.find("definition essayee puis annulee (ROLLBACK) : reussi"), std::string::npos);
  }
  struct Touch {
    const char* statement;  // database.module (ligne n)
    const char* file;
    const char* table;
    const char* column;  // counted where it equals `value` without case; empty: every row
    const char* value;   // empty: the column's lowest value (a trial call's argument)
  };
  const Touch touches[] = {
      {"FormExamples.Form_frmCustomers (ligne 156)", "FormExamples.accdb", "tblEvents", "", ""},
      {"ExcelAnalysis.modTesting (ligne 91)", "ExcelAnalysis.accdb", "tblTEMP_Products", "", ""},
      {"DAOExamples_2007.modQueryDefs (ligne 29)", "DAOExamples_2007.accdb", "Customers", "State/Province", "ma"},
      // Queries with parameters and their trial arguments.
      {"DAOExamples_2007.qryGetCustomersForState", "DAOExamples_2007.accdb", "Customers", "State/Province", ""},
      {"DAOExamples_2007.qrySetZipForStateToNull", "DAOExamples_2007.accdb", "Customers", "State/Province", ""},
      {"DAOExamples_2007.modTrans (ligne 72)", "DAOExamples_2007.accdb", "tblOrder", "OrderId", ""},
      {"Northwind_ProblemsAndFixes.Orders Qry Filter", "Northwind_ProblemsAndFixes.accdb", "Orders", "CustomerID", ""},
  };
  for (const auto& t : touches) {
    ASSERT_TRUE(code.count(t.statement)) << t.statement;
    const auto& r = code[t.statement];
    if (r.step != "function") EXPECT_EQ(r.statement.written_table, t.table);
    const auto records = mdb_records(bases / t.file, t.table);
    ASSERT_TRUE(records) << t.table;
    long long n = 0;
    std::optional<size_t> at;
    if (*t.column) {
      std::string header;
      run({"/usr/bin/mdb-export", "-d", "\x1f", "-R", "\x1e", (bases / t.file).string(), t.table}, &header);
      header = header.substr(0, header.find('\x1e'));
      size_t i = 0, f = 0;
      for (size_t e = header.find('\x1f');; f = e + 1, e = header.find('\x1f', f), ++i) {
        if (header.substr(f, e == std::string::npos ? std::string::npos : e - f) == t.column) at = i;
        if (e == std::string::npos) break;
      }
      ASSERT_TRUE(at) << t.column;
    }
    std::string value = t.value;
    if (at && value.empty()) {
      std::optional<std::string> lowest;
      for (const auto& rec : *records)
        if (*at < rec.size() && !rec[*at].empty() && (!lowest || tarnwick::ascii_lower(rec[*at]) < *lowest))
          lowest = tarnwick::ascii_lower(rec[*at]);
      ASSERT_TRUE(lowest) << t.statement;
      value = *lowest;
    }
    for (const auto& rec : *records) n += !at || (*at < rec.size() && tarnwick::ascii_lower(rec[*at]) == value);
    EXPECT_GT(n, 0) << t.statement;
    EXPECT_EQ(r.statement.trial_rows, n) << t.statement << " : " << r.message;
  }
  EXPECT_NE(out.find("instructions SQL action du code essayees"), std::string::npos) << out;
  EXPECT_NE(out.find("PostgreSQL : UPDATE \"tblOrder\" SET \"OrderConfirmed\" = TRUE WHERE \"OrderId\" = $1 [$1 = lngOrderId]"),
            std::string::npos)
      << out;
  // The trial's rows stay in the file: the dry runs left them as they were.
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM \"FormExamples\".\"tblEvents\""), "8");
  for (const char* s : {"ClassesAndEvents", "DAOExamples_2007", "ExcelAnalysis", "FormExamples", "Northwind_ProblemsAndFixes",
                        "Reports", "SQLServerExamples", "VBAExamples", "queryTestV1997", "queryTestV2003", "queryTestV2010"})
    server_->scalar(std::string("DROP SCHEMA IF EXISTS \"") + s + "\" CASCADE; SELECT 1");
}

// Access's arithmetic, text + and names on the server, against the values
// Access gives: / a Double, \ and Mod on operands rounded half to even
// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2) with the quotient toward zero and the
// dividend's sign, + of texts Null where a text is Null (& never), unnamed
// items Expr1000..., #1/1/95# in 1995 and #1/1/05# in 2005.
TEST_F(PgTrialServer, AccessArithmeticTextPlusAndExpressionNamesGiveTheValuesOfAccess) {
  std::string why;
  ASSERT_EQ(pgtrial::citext_schema(server_->socket_dsn(), why), "tarnwick_access") << why;
  const pgtrial::TableColumns columns = {
      {"t", {{"qty", "Qty"}, {"total", "Total"}, {"ratio", "Ratio"}, {"name", "Name"}, {"city", "City"}, {"d", "D"}}}};
  const pgtrial::ColumnTypes types = {{"t",
                                       {{"qty", "LONG"}, {"total", "INTEGER"}, {"ratio", "DOUBLE"}, {"name", "TEXT"},
                                        {"city", "TEXT"}, {"d", "DATETIME"}}}};
  const std::unordered_map<std::string, std::string> names = {{"t", "T"}};
  server_->scalar("CREATE SCHEMA arith; SET search_path TO arith; CREATE TABLE \"T\" (\"Qty\" integer, \"Total\" smallint, "
                  "\"Ratio\" double precision, \"Name\" text, \"City\" text, \"D\" timestamp(0)); INSERT INTO \"T\" VALUES "
                  "(7, 2, 2.5, 'Ann', 'Paris', '1995-06-01'), (-7, 4, 3.5, 'Bob', NULL, '2004-12-31'), "
                  "(1, 3, -2.5, NULL, 'Lyon', '1930-01-01'); SELECT 1");
  struct Case {
    const char* access;
    std::multiset<std::string> rows;
    const char* columns;  // the view's column names
  };
  const Case cases[] = {
      {"SELECT Name, Qty / Total AS r, Qty \\ Total AS q, Ratio \\ 1 AS rr, Ratio Mod 3 AS m, -Qty Mod Total * 2 AS m2, "
       "Name + \" \" + City AS full, Name & \" \" & City AS amp FROM T",
       {"Ann|3.5|3|2|2|-3|Ann Paris|Ann Paris", "Bob|-1.75|-1|4|1|7||Bob ", "|0.3333333333333333|0|-2|-2|-1|| Lyon"},
       "Name,r,q,rr,m,m2,full,amp"},
      {"SELECT Count(*), Min(D) FROM T WHERE D >= #1/1/95# AND D < #1/1/05#", {"2|1995-06-01 00:00:00"},
       "Expr1000,Expr1001"},
      // two unnamed calls of one function
      {"SELECT Left(Name, 1), Left(City, 1), Name FROM T", {"A|P|Ann", "B||Bob", "|L|"}, "Expr1000,Expr1001,Name"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto r = pgtrial::translate_query(c.access, names, {}, columns, types);
    ASSERT_TRUE(r.ok) << c.access << ": " << r.reason;
    const std::string view = "v" + std::to_string(++n);
    server_->scalar("SET search_path TO arith, tarnwick_access; CREATE VIEW arith." + view + " AS " + r.sql + "; SELECT 1");
    EXPECT_EQ(server_->rows("SELECT * FROM arith." + view), c.rows) << c.access << "\n" << r.sql;
    EXPECT_EQ(server_->scalar("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                              "information_schema.columns WHERE table_schema = 'arith' AND table_name = '" + view + "'"),
              c.columns)
        << c.access;
  }
  server_->scalar("DROP SCHEMA arith CASCADE; SELECT 1");
}

TEST_F(PgTrialServer, TheScriptRunsInPsqlAndBuildsWhatTheTrialBuilds) {
  std::string out;
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn()}, &out), 0) << out;
  int views_ok = 0;
  for (const auto& [key, v] : trials()) views_ok += key.rfind("view:", 0) == 0 && std::get<0>(v) == "ok";
  ASSERT_EQ(trial({"--dsn", server_->socket_dsn(), "--drop"}, &out), 0) << out;

  const std::string script = (*dir_ / "trial.sql").string();
  out.clear();
  ASSERT_EQ(trial({"--sql-out", script, "--database", "northwind_problemsandfixes"}, &out), 0) << out;
  out.clear();
  EXPECT_EQ(run({(PG_BIN / "psql").string(), "-X", "-q", "-v", "ON_ERROR_STOP=0", "-d", server_->socket_dsn(), "-f", script}, &out), 0);
  const std::string schema = "Northwind_ProblemsAndFixes";
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + schema +
                            "' AND table_type = 'BASE TABLE'"),
            "8");
  EXPECT_EQ(server_->scalar("SELECT count(*) FROM information_schema.views WHERE table_schema = '" + schema + "'"),
            std::to_string(views_ok))
      << out;
  server_->scalar("DROP SCHEMA \"" + schema + "\" CASCADE; SELECT 1");
  out.clear();
  EXPECT_EQ(trial({"--sql-out", script, "--database", "nope"}, &out), 2);
  EXPECT_NE(out.find("base inconnue"), std::string::npos) << out;
}

TEST_F(PgTrialServer, UnreachableServerAndRefusedLoginGiveStatusThreeWithoutThePassword) {
  struct Case {
    std::string dsn;
    const char* says;
    int status;
  };
  const Case cases[] = {
      {"postgresql://trial:wrong-" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(server_->port()) + "/postgres",
       "authentification refusee", 3},
      {"postgresql://trial:" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(free_port()) + "/postgres?connect_timeout=5",
       "injoignable", 3},
      {"host=127.0.0.1 frobnicate=1 password=" + std::string(PASSWORD), "illisible", 2},
      // a password written with '/', '?' and '@' as they are
      {"postgresql://trial:" + std::string(PASSWORD) + "/x?y@z@127.0.0.1:" + std::to_string(server_->port()) + "/postgres",
       "illisible", 2},
      {"postgresql://trial:a/" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(free_port()) +
           "/postgres?connect_timeout=5",
       "", 3},
      {"postgresql://trial:" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(server_->port()) + "/nosuchdb",
       "base PostgreSQL introuvable", 3},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(trial({"--dsn", c.dsn}, &out), c.status) << c.dsn << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find(PASSWORD), std::string::npos) << out;
  }
  // The right password over TCP reaches the server, also when libpq takes it
  // from PGPASSWORD and the command line does not hold it.
  std::string out;
  EXPECT_EQ(trial({"--dsn", "postgresql://trial:" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(server_->port()) +
                                "/postgres", "--drop"},
                  &out),
            0)
      << out;
  out.clear();
  EXPECT_EQ(run({TARNWICK_BINARY, "migrate-trial", *project_, "--dsn",
                 "postgresql://trial@127.0.0.1:" + std::to_string(server_->port()) + "/postgres", "--drop"},
                &out, 300, {{"PGPASSWORD", PASSWORD}}),
            0)
      << out;
}

TEST(PgTrialCommand, ArgumentsAndScript) {
  std::string out;
  EXPECT_EQ(run({TARNWICK_BINARY, "migrate-trial", "/nonexistent/x.twproj", "--sql-out", "/tmp/x.sql"}, &out), 2);
  EXPECT_NE(out.find("introuvable"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(run({TARNWICK_BINARY, "migrate-trial", "/nonexistent/x.twproj"}, &out), 2);
  EXPECT_NE(out.find("--dsn"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(run({TARNWICK_BINARY, "migrate-trial", "/nonexistent/x.twproj", "--sql-out", "a.sql", "--data"}, &out), 2);
}

}  // namespace
}  // namespace tarnwick
