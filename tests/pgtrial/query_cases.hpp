#pragma once
// Access SELECTs with a faithful PostgreSQL form and their translation: the
// translation tests compare the text, the server test creates each as a view
// over the tables of `case_tables_sql`.
#include <string>
#include <unordered_map>
#include <vector>

struct FaithfulCase {
  const char* access;
  const char* pg;
};

inline const std::unordered_map<std::string, std::string>& case_names() {
  static const std::unordered_map<std::string, std::string> names = {
      {"products", "Products"}, {"categories", "Categories"}, {"categoryid", "CategoryID"}};
  return names;
}

// The tables every case reads, in the current schema.
inline const char* case_tables_sql() {
  return "CREATE TABLE \"Products\" (\"ProductID\" integer, \"CategoryID\" integer, \"Discontinued\" boolean, "
         "\"Unit \"\"Price\"\"\" numeric);"
         "CREATE TABLE \"Categories\" (\"CategoryID\" integer, \"CategoryName\" text);"
         "CREATE TABLE \"Customers\" (\"City\" text); CREATE TABLE \"Suppliers\" (\"City\" text);"
         "CREATE TABLE \"t\" (\"x\" integer, \"a\" text, \"b\" text, \"c\" text, \"d\" timestamp, \"e\" timestamp, "
         "\"f\" boolean, \"n\" text, \"k\" integer, \"First\" text, \"Last\" text);"
         "CREATE TABLE \"a\" (\"k\" integer, \"c\" text, \"p\" numeric); CREATE TABLE \"b\" (\"k\" integer);";
}

inline const std::vector<FaithfulCase>& faithful_cases() {
  static const std::vector<FaithfulCase> cases = {
      {"SELECT Products.*, Categories.CategoryName\nFROM Categories INNER JOIN Products ON Categories.CategoryID = "
       "Products.CategoryID\nWHERE (((Products.Discontinued)=No));",
       "SELECT \"Products\".*, \"Categories\".\"CategoryName\" FROM \"Categories\" INNER JOIN \"Products\" ON "
       "\"Categories\".\"CategoryID\" = \"Products\".\"CategoryID\" WHERE (((\"Products\".\"Discontinued\") = FALSE))"},
      // case of stored names wins; brackets and embedded quotes
      {"select [products].[Unit \"Price\"] from products", "SELECT \"Products\".\"Unit \"\"Price\"\"\" FROM \"Products\""},
      {"SELECT x FROM t WHERE d >= #1/31/1997# AND e < #1997-02-01 13:05#",
       "SELECT \"x\" FROM \"t\" WHERE \"d\" >= DATE '1997-01-31' AND \"e\" < TIMESTAMP '1997-02-01 13:05:00'"},
      {"SELECT x FROM t WHERE d = #12/5/2001 3:04:05 PM#",
       "SELECT \"x\" FROM \"t\" WHERE \"d\" = TIMESTAMP '2001-12-05 15:04:05'"},
      {"SELECT First & \" \" & Last AS Full, a FROM t", "SELECT concat(\"First\", ' ', \"Last\") AS \"Full\", \"a\" FROM \"t\""},
      {"SELECT x + 1 & b FROM t WHERE c & 'x' = 'yx'",
       "SELECT concat(\"x\" + 1, \"b\") AS \"Expr1000\" FROM \"t\" WHERE concat(\"c\", 'x') = 'yx'"},
      {"SELECT a FROM t WHERE n LIKE \"A*_?%\"", "SELECT \"a\" FROM \"t\" WHERE \"n\" LIKE E'A%\\\\__\\\\%'"},
      {"SELECT IIf(x>1, 'big', Nz(b, 'none')) AS c FROM t",
       "SELECT (CASE WHEN \"x\" > 1 THEN 'big' ELSE COALESCE(\"b\", 'none') END) AS \"c\" FROM \"t\""},
      {"SELECT Len(a), Mid(a, 2, 3) AS m3, Mid(a, 2) AS m2, Left(a, 1), Right(a, 2), UCase(a) FROM t",
       "SELECT length(\"a\") AS \"Expr1000\", substr(\"a\", 2, 3) AS \"m3\", substr(\"a\", 2) AS \"m2\", \"tarnwick_access\".vba_left(\"a\", 1) AS \"Expr1001\", "
       "\"tarnwick_access\".vba_right(\"a\", 2) AS \"Expr1002\", "
       "upper(\"a\") AS \"Expr1003\" FROM \"t\""},
      {"SELECT DISTINCTROW c, Sum(p) AS s FROM a INNER JOIN b ON a.k = b.k GROUP BY c",
       "SELECT \"c\", sum(\"p\") AS \"s\" FROM \"a\" INNER JOIN \"b\" ON \"a\".\"k\" = \"b\".\"k\" GROUP BY \"c\""},
      {"SELECT DISTINCTROW a FROM t", "SELECT \"a\" FROM \"t\""},
      {"SELECT TOP 10 a FROM t ORDER BY a DESC;", "SELECT \"a\" FROM \"t\" ORDER BY \"a\" DESC FETCH FIRST 10 ROWS WITH TIES"},
      {"SELECT DISTINCT TOP 5 a FROM t", "SELECT DISTINCT \"a\" FROM \"t\" LIMIT 5"},
      {"SELECT a FROM t WHERE f = True OR c Is Not Null OR x IN (1, 2) OR k Mod 2 = 0",
       "SELECT \"a\" FROM \"t\" WHERE \"f\" = TRUE OR \"c\" IS NOT NULL OR \"x\" IN (1, 2) OR (\"tarnwick_access\".clng(\"k\") % 2) = 0"},
      {"SELECT City FROM Customers UNION SELECT City FROM Suppliers ORDER BY City",
       "SELECT \"City\" FROM \"Customers\" UNION SELECT \"City\" FROM \"Suppliers\" ORDER BY \"City\""},
      {"SELECT Count(*) FROM t WITH OWNERACCESS OPTION;", "SELECT count(*) AS \"Expr1000\" FROM \"t\""},
      {"SELECT Year(d) FROM t", "SELECT CAST(EXTRACT(YEAR FROM \"d\") AS integer) AS \"Expr1000\" FROM \"t\""},
      // crosstabs with a fixed list of columns: one aggregate per listed value
      {"TRANSFORM Sum(p) AS Amount SELECT c FROM a GROUP BY c PIVOT k IN (1, 2);",
       "SELECT \"c\", sum(CASE WHEN \"k\" = 1 THEN \"p\" END) AS \"1\", sum(CASE WHEN \"k\" = 2 THEN \"p\" END) AS "
       "\"2\" FROM \"a\" GROUP BY \"c\""},
      {"TRANSFORM Count(*) SELECT a, Count(*) AS Total FROM t WHERE f = True GROUP BY a PIVOT b & \"-\" & c In (\"x-y\", 'Z')",
       "SELECT \"a\", count(*) AS \"Total\", NULLIF(count(CASE WHEN (concat(\"b\", '-', \"c\")) = 'x-y' THEN 1 END), 0) AS "
       "\"x-y\", NULLIF(count(CASE WHEN (concat(\"b\", '-', \"c\")) = 'Z' THEN 1 END), 0) AS \"Z\" FROM \"t\" WHERE \"f\" = "
       "TRUE GROUP BY \"a\""},
      {"TRANSFORM Count(x) SELECT a FROM t GROUP BY a ORDER BY a PIVOT b IN ('u')",
       "SELECT \"a\", (CASE WHEN count(CASE WHEN \"b\" = 'u' THEN 1 END) = 0 THEN NULL ELSE count(CASE WHEN \"b\" = 'u' THEN "
       "\"x\" END) END) AS \"u\" FROM \"t\" GROUP BY \"a\" ORDER BY \"a\""},
      // functions of the compatibility schema: Format, dates, text, numbers and conversions
      {"SELECT Format(d, \"yyyy-mm-dd\") AS s, Format(x, 'Currency'), Format(x) AS g FROM t",
       "SELECT \"tarnwick_access\".vba_format(\"d\", 'yyyy-mm-dd') AS \"s\", \"tarnwick_access\".vba_format(\"x\", 'Currency') AS \"Expr1000\", \"tarnwick_access\".vba_format(\"x\", '') AS \"g\" FROM \"t\""},
      {"SELECT DatePart(\"q\", d), DateAdd(\"m\", 1, d), DateDiff(\"d\", d, e), Weekday(d, 2) FROM t",
       "SELECT \"tarnwick_access\".datepart('q', \"d\") AS \"Expr1000\", \"tarnwick_access\".dateadd('m', 1, \"d\") AS \"Expr1001\", \"tarnwick_access\".datediff('d', \"d\", \"e\") AS \"Expr1002\", \"tarnwick_access\".weekday(\"d\", 2) AS \"Expr1003\" FROM \"t\""},
      // firstweekofyear: dropped where it changes nothing (not "ww", or the week of January 1st)
      {"SELECT DatePart(\"q\", d, 1, 0) AS q, DateDiff(\"ww\", d, e, 2, 1) AS w FROM t",
       "SELECT \"tarnwick_access\".datepart('q', \"d\", 1) AS \"q\", \"tarnwick_access\".datediff('ww', \"d\", \"e\", 2) AS \"w\" FROM \"t\""},
      {"SELECT Left(a, 2), Right(a, x), InStr(a, \"b\"), InStr(2, a, b, 0) AS i2, Replace(a, \"x\", \"y\"), StrComp(a, b, 0) FROM t",
       "SELECT \"tarnwick_access\".vba_left(\"a\", 2) AS \"Expr1000\", \"tarnwick_access\".vba_right(\"a\", \"x\") AS \"Expr1001\", \"tarnwick_access\".instr(\"a\", 'b') AS \"Expr1002\", \"tarnwick_access\".instr(2, \"a\", \"b\", 0) AS \"i2\", \"tarnwick_access\".vba_replace(\"a\", 'x', 'y') AS \"Expr1003\", \"tarnwick_access\".strcomp(\"a\", \"b\", 0) AS \"Expr1004\" FROM \"t\""},
      {"SELECT Val(a), Str(x), Int(x), Fix(x), Round(x, 2), CStr(d), CDbl(a), CBool(x), CDate(a), Time() FROM t",
       "SELECT \"tarnwick_access\".val(\"a\") AS \"Expr1000\", "
       "\"tarnwick_access\".str(\"x\") AS \"Expr1001\", "
       "\"tarnwick_access\".\"int\"(\"x\") AS \"Expr1002\", "
       "\"tarnwick_access\".fix(\"x\") AS \"Expr1003\", "
       "\"tarnwick_access\".vba_round(\"x\", 2) AS \"Expr1004\", "
       "\"tarnwick_access\".cstr(\"d\") AS \"Expr1005\", "
       "\"tarnwick_access\".cdbl(\"a\") AS \"Expr1006\", "
       "\"tarnwick_access\".cbool(\"x\") AS \"Expr1007\", "
       "\"tarnwick_access\".cdate(\"a\") AS \"Expr1008\", "
       "(DATE '1899-12-30' + LOCALTIME(0)) AS \"Expr1009\" FROM \"t\""},
      // domain functions with literal arguments: scalar subqueries
      {"SELECT k, DLookUp(\"[b]\", \"t\", \"[k] = 1\") AS lk, DCount(\"*\", \"t\") AS n, DSum(\"x\", \"[t]\", \"f = True\") AS s FROM a",
       "SELECT \"k\", (SELECT \"b\" FROM \"t\" WHERE \"k\" = 1 LIMIT 1) AS \"lk\", (SELECT count(*) FROM \"t\") AS \"n\", (SELECT sum(\"x\") FROM \"t\" WHERE \"f\" = TRUE) AS \"s\" FROM \"a\""},
      // an alias of the select list named by other items: its expression
      {"SELECT x * 2 AS dbl, dbl + 1 AS nxt, [dbl] * [nxt] AS prod FROM t",
       "SELECT \"x\" * 2 AS \"dbl\", (\"x\" * 2) + 1 AS \"nxt\", (\"x\" * 2) * ((\"x\" * 2) + 1) AS \"prod\" FROM \"t\""},
  };
  return cases;
}
