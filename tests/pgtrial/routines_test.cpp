// Queries that are not plain views (parameters, form references, action
// queries, crosstabs read from the data) and action SQL held in VBA: their
// PostgreSQL form, their parameters, and the steps the plan gives them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tarnwick/migration/matchers.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/query_functions.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"
#include "tarnwick/pgtrial/vba_action_sql.hpp"
#include "query_cases.hpp"

using namespace tarnwick::pgtrial;

namespace {

const std::unordered_map<std::string, std::string>& names() {
  static const std::unordered_map<std::string, std::string> n = {
      {"t", "t"}, {"a", "a"}, {"b", "b"}, {"k", "k"}, {"c", "c"}, {"x", "x"}, {"p", "p"}, {"newt", "NewT"}};
  return n;
}

const TableColumns& columns() {
  static const TableColumns c = {{"a", {{"k", "k"}, {"c", "c"}, {"p", "p"}}}, {"b", {{"k", "k"}}},
                                 {"t", {{"x", "x"}, {"a", "a"}, {"k", "k"}}}};
  return c;
}

std::string parameter_names(const RoutineTranslation& r) {
  std::string out;
  for (const auto& p : r.parameters) out += (out.empty() ? "" : "|") + p.name + (p.access_type.empty() ? "" : ":" + p.access_type);
  return out;
}

}  // namespace

TEST(PgRoutines, ParameterAndActionQueriesTranslate) {
  struct Case {
    const char* access;
    const char* kind;
    const char* pg;
    const char* parameters;  // name[:declared type], in $n order
    const char* target;
  };
  const Case cases[] = {
      // Declared parameters are $1, $2 in their order, wherever they appear.
      {"PARAMETERS [Beginning Date] DateTime, Who Text (255); SELECT x FROM t WHERE a = [Who] AND k > [Beginning Date]",
       "select", "SELECT \"x\" FROM \"t\" WHERE \"a\" = $2 AND \"k\" > $1", "Beginning Date:DateTime|Who:Text (255)", ""},
      // A form reference is one parameter, however it is written.
      {"SELECT x FROM t WHERE k = [Forms]![F]![C] OR x = Forms!F!C", "select",
       "SELECT \"x\" FROM \"t\" WHERE \"k\" = $1 OR \"x\" = $1", "Forms!F!C", ""},
      {"PARAMETERS [Forms]![F]![C] Long; SELECT x FROM t WHERE k = Forms!F!C", "select",
       "SELECT \"x\" FROM \"t\" WHERE \"k\" = $1", "Forms!F!C:Long", ""},
      // T!C is T's column when T is a table of the statement.
      {"UPDATE a INNER JOIN b ON a.k = b.k SET a.c = [b]![k] WHERE a.p > 0", "update",
       "UPDATE \"a\" SET \"c\" = \"b\".\"k\" FROM \"b\" WHERE (\"a\".\"k\" = \"b\".\"k\") AND (\"a\".\"p\" > 0)", "", "a"},
      {"UPDATE t SET t.x = Null, a = \"v\" WHERE k = 1", "update", "UPDATE \"t\" SET \"x\" = NULL, \"a\" = 'v' WHERE \"k\" = 1",
       "", "t"},
      {"DELETE t.x, t.a FROM t WHERE x > \"m\"", "delete", "DELETE FROM \"t\" WHERE \"x\" > 'm'", "", "t"},
      {"DELETE * FROM t", "delete", "DELETE FROM \"t\"", "", "t"},
      {"DELETE a.* FROM a INNER JOIN b ON a.k = b.k", "delete", "DELETE FROM \"a\" USING \"b\" WHERE (\"a\".\"k\" = \"b\".\"k\")",
       "", "a"},
      {"INSERT INTO a (K, C) SELECT x, a FROM t WHERE k = [Forms]![F]![C]", "append",
       "INSERT INTO \"a\" (\"k\", \"c\") SELECT \"x\", \"a\" FROM \"t\" WHERE \"k\" = $1", "Forms!F!C", "a"},
      // Without a column list Access pairs the columns by name.
      {"INSERT INTO a SELECT k, x AS c FROM t", "append", "INSERT INTO \"a\" (\"k\", \"c\") SELECT \"k\", \"x\" AS \"c\" FROM \"t\"",
       "", "a"},
      {"INSERT INTO b (k) VALUES (7)", "append", "INSERT INTO \"b\" (\"k\") VALUES (7)", "", "b"},
      {"SELECT x, a INTO newt FROM t WHERE k > 1", "maketable", "CREATE TABLE \"NewT\" AS SELECT \"x\", \"a\" FROM \"t\" WHERE \"k\" > 1",
       "", "NewT"},
  };
  for (const auto& c : cases) {
    const auto r = translate_routine(c.access, names(), {}, columns());
    ASSERT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.kind, c.kind) << c.access;
    EXPECT_EQ(r.sql, c.pg) << c.access;
    EXPECT_EQ(parameter_names(r), c.parameters) << c.access;
    EXPECT_EQ(r.target, c.target) << c.access;
  }
}

TEST(PgRoutines, ActionFormsWithoutAFaithfulTranslationGiveTheirReason) {
  struct Case {
    const char* access;
    const char* reason_part;
  };
  const Case cases[] = {
      {"UPDATE a LEFT JOIN b ON a.k = b.k SET a.c = 1", "jointure LEFT"},
      {"UPDATE a INNER JOIN b ON a.k = b.k SET a.c = 1, b.k = 2", "plusieurs tables"},
      {"UPDATE a SET a.c = 1, t.x = 2", "table absente de la requete"},
      {"DELETE * FROM a INNER JOIN b ON a.k = b.k", "la table videe n'est pas designee"},
      {"UPDATE (SELECT k FROM a) AS q SET q.k = 1", "sous-requete"},
      {"INSERT INTO a IN 'other.mdb' SELECT k FROM b", "autre base"},
      {"INSERT INTO a SELECT * FROM b", "par leur nom"},
      {"SELECT k INTO newt IN 'other.mdb' FROM b", "autre base"},
      // A reference through ! that is neither a form nor a table's column.
      {"SELECT x FROM t WHERE k = Parent!C", "formulaire"},
  };
  for (const auto& c : cases) {
    const auto r = translate_routine(c.access, names(), {}, columns());
    EXPECT_FALSE(r.ok) << c.access << "\n" << r.sql;
    EXPECT_NE(r.reason.find(c.reason_part), std::string::npos) << c.access << "\n" << r.reason;
  }
}

// A trial call's arguments come from the column each parameter is compared
// with: its lowest value, its highest against < or <= (and as the high end
// of BETWEEN), none when the other side is not a column of a table.
TEST(PgRoutines, TrialArgumentsAreReadFromTheComparedColumn) {
  struct Case {
    const char* access;
    std::vector<std::string> samples;
  };
  const std::string low_k = "SELECT \"k\" FROM \"t\" WHERE \"k\" IS NOT NULL ORDER BY 1 LIMIT 1";
  const std::string high_k = "SELECT \"k\" FROM \"t\" WHERE \"k\" IS NOT NULL ORDER BY 1 DESC LIMIT 1";
  const Case cases[] = {
      {"SELECT x FROM t WHERE (((t.k)=[Forms]![F]![C]))", {low_k}},
      {"PARAMETERS A1 Long, A2 Long; SELECT x FROM t WHERE k BETWEEN A1 AND A2", {low_k, high_k}},
      {"PARAMETERS A1 Long; SELECT x FROM t AS z WHERE A1 >= z.k", {high_k}},
      {"PARAMETERS A1 Long; SELECT x FROM t WHERE k + 1 = A1", {""}},
      {"PARAMETERS A1 Long; UPDATE a SET c = A1 WHERE k = 2", {""}},
      {"DELETE a.* FROM a INNER JOIN b ON a.k = b.k WHERE b.k < [Forms]![F]![C]",
       {"SELECT \"k\" FROM \"b\" WHERE \"k\" IS NOT NULL ORDER BY 1 DESC LIMIT 1"}},
  };
  for (const auto& c : cases) {
    const auto r = translate_routine(c.access, names(), {}, columns());
    ASSERT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.samples, c.samples) << c.access;
  }
}

// A crosstab without an IN list: first the SELECT of its headings (its
// groups, in order, Null first), then the view from the headings found, a
// Null heading being Access's column "<>".
TEST(PgRoutines, CrosstabColumnsComeFromTheHeadingsRead) {
  const char* sql = "TRANSFORM Sum(x) SELECT a FROM t WHERE k > 0 GROUP BY a ORDER BY a PIVOT [k]";
  const auto first = translate_routine(sql, names(), {}, columns());
  ASSERT_TRUE(first.ok) << first.reason;
  EXPECT_EQ(first.sql, "");
  EXPECT_EQ(first.pivot_values_sql,
            "SELECT DISTINCT \"pivot\" FROM (SELECT \"k\" AS \"pivot\" FROM \"t\" WHERE \"k\" > 0 GROUP BY \"a\", \"k\") AS "
            "headings ORDER BY 1 NULLS FIRST");
  RoutineOptions o;
  o.pivot_values = std::vector<PivotValue>{{"", false, true}, {"1", true, false}, {"it's", false, false}};
  const auto view = translate_routine(sql, names(), {}, columns(), o);
  ASSERT_TRUE(view.ok) << view.reason;
  EXPECT_EQ(view.sql,
            "SELECT \"a\", sum(CASE WHEN \"k\" IS NULL THEN \"x\" END) AS \"<>\", sum(CASE WHEN \"k\" = 1 THEN \"x\" END) AS "
            "\"1\", sum(CASE WHEN \"k\" = 'it''s' THEN \"x\" END) AS \"it's\" FROM \"t\" WHERE \"k\" > 0 GROUP BY \"a\" "
            "ORDER BY \"a\"");
  o.pivot_values = std::vector<PivotValue>{};
  EXPECT_FALSE(translate_routine(sql, names(), {}, columns(), o).ok);
  // Without data, the crosstab stays left out as before.
  EXPECT_NE(translate_query(sql, names()).reason.find("colonnes connues seulement a l'execution"), std::string::npos);
}

// Action SQL in VBA: the literals of the line put together, each VBA value
// a parameter (the quotes or # around it dropped), a name built in code or
// a value inside an SQL text refused.
TEST(PgRoutines, ActionSqlOfTheCodeBecomesParameterised) {
  struct Case {
    const char* vba;
    const char* sql;     // empty: refused
    const char* values;  // joined by |, or the reason's part
  };
  const Case cases[] = {
      {"db.Execute \"UPDATE t SET a = 'x' WHERE k = \" & lngId & \" AND a = '\" & Me!txtName & \"'\", dbFailOnError",
       "UPDATE t SET a = 'x' WHERE k = [@1] AND a = [@2]", "lngId|Me!txtName"},
      {"DoCmd.RunSQL \"DELETE * FROM t WHERE d < #\" & Format(dtEnd, \"mm/dd/yyyy\") & \"#\"",
       "DELETE * FROM t WHERE d < [@1]", "Format(dtEnd, \"mm/dd/yyyy\")"},
      {"strSQL = \"UPDATE t SET a = \"\"done\"\" \" & _\n    \"WHERE k = \" & Nz(Me.K, 0)", "UPDATE t SET a = \"done\" WHERE k = [@1]",
       "Nz(Me.K, 0)"},
      {"If bOk Then CurrentDb.Execute \"DELETE FROM t\": MsgBox \"ok\"", "DELETE FROM t", ""},
      {"strSQL = \"UPDATE [\" & tdf.Name & \"] SET x = 1\"", "", "nom d'objet construit dans le code (tdf.Name)"},
      {"strSQL = \"DELETE FROM t WHERE a LIKE '*\" & strFind & \"*'\"", "", "au milieu d'un texte SQL"},
  };
  // Not action SQL: a message naming a verb, a statement in a comment, a SELECT.
  EXPECT_TRUE(tarnwick::migration::action_sql_lines("If MsgBox(\"Delete customer \" & Me.Company & \" ?\", vbYesNo) = vbYes Then\n"
                                                    "  ' s = \"DELETE FROM t WHERE k = 1\"\n"
                                                    "  Set rs = db.OpenRecordset(\"SELECT * FROM t WHERE k = 1\")\n")
                  .empty());
  for (const auto& c : cases) {
    const auto lines = tarnwick::migration::action_sql_lines(c.vba);
    ASSERT_EQ(lines.size(), 1u) << c.vba;
    const auto s = assemble_code_statement(lines[0].code, lines[0].literals);
    if (*c.sql) {
      ASSERT_TRUE(s.ok) << c.vba << "\n" << s.reason;
      EXPECT_EQ(s.sql, c.sql) << c.vba;
      std::string values;
      for (const auto& v : s.values) values += (values.empty() ? "" : "|") + v;
      EXPECT_EQ(values, c.values) << c.vba;
    } else {
      EXPECT_FALSE(s.ok) << c.vba << "\n" << s.sql;
      EXPECT_NE(s.reason.find(c.values), std::string::npos) << c.vba << "\n" << s.reason;
    }
  }
}

// Definitions on the trial's own tables translate (Access's column types,
// the stored spelling of a column); one on another table, an index the trial
// does not name, Access's index options or a name from the code are left out.
TEST(PgRoutines, DefinitionsTranslateOnTheTrialsOwnTables) {
  struct Case {
    const char* access;
    const char* pg;  // empty: left out, `reason` holds part of why
    const char* reason;
  };
  const Case cases[] = {
      {"DROP TABLE T", "DROP TABLE \"t\"", ""},
      {"drop table [t];", "DROP TABLE \"t\"", ""},
      {"CREATE TABLE Log (Id COUNTER CONSTRAINT pk PRIMARY KEY, Msg TEXT(50) NOT NULL, Amount CURRENCY, On YESNO, "
       "N DECIMAL(10,2), W DATETIME)",
       "CREATE TABLE \"Log\" (\"Id\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, \"Msg\" citext NOT NULL, "
       "\"Amount\" numeric(19,4), \"On\" boolean NOT NULL DEFAULT false, \"N\" numeric(10,2), "
       "\"W\" timestamp(0) without time zone)",
       ""},
      {"CREATE UNIQUE INDEX ixK ON t (K DESC, a)", "CREATE UNIQUE INDEX \"ixK\" ON \"t\" (\"k\" DESC, \"a\")", ""},
      {"ALTER TABLE T ADD COLUMN Note MEMO", "ALTER TABLE \"t\" ADD COLUMN \"Note\" citext", ""},
      {"ALTER TABLE t DROP COLUMN X", "ALTER TABLE \"t\" DROP COLUMN \"x\"", ""},
      {"DROP TABLE Elsewhere", "", "pas une table de l'essai (Elsewhere)"},
      {"CREATE TABLE t (x LONG)", "", "existe deja"},
      {"DROP INDEX ixK ON t", "", "sans leur nom Access"},
      {"CREATE INDEX ix ON t (k) WITH PRIMARY", "", "WITH PRIMARY"},
      {"ALTER TABLE t DROP COLUMN Missing", "", "absente de la table"},
      {"CREATE TABLE L (a HYPERLINK)", "", "type HYPERLINK"},
      {"ALTER TABLE t ALTER COLUMN x TEXT(20)", "", "forme non traduite"},
  };
  RoutineOptions o;
  o.text_type = "citext";
  for (const auto& c : cases) {
    const RoutineTranslation r = translate_routine(c.access, names(), {}, columns(), o);
    if (*c.pg) {
      ASSERT_TRUE(r.ok) << c.access << "\n" << r.reason;
      EXPECT_EQ(r.kind, "ddl");
      EXPECT_EQ(r.sql, c.pg) << c.access;
    } else {
      EXPECT_FALSE(r.ok) << c.access << "\n" << r.sql;
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.access << "\n" << r.reason;
    }
  }
  // A name or a value from the code has no parameterised form in a definition.
  RoutineOptions coded = o;
  coded.placeholders = {"@1"};
  EXPECT_NE(translate_routine("DROP TABLE [@1]", names(), {}, columns(), coded).reason.find("valeurs du code"),
            std::string::npos);
}

// A form reference takes the type of the field its control is bound to,
// through the form's record source (a table, or a query over tables); a
// declared type wins; an unbound control, an unknown form: text.
TEST(PgRoutines, ParameterTypesComeFromTheDeclarationOrTheBoundField) {
  Database d;
  d.tables = {{1, "Orders", 0, {{"OrderID", "LONG", 4, false}, {"Placed", "DATETIME", 8, true}, {"Ref", "TEXT", 10, true}}, {}}};
  d.queries = {{2, "Orders Qry", "SELECT Orders.* FROM Orders", "select"}};
  d.forms = {{"Orders", "Orders Qry", {{"OrderID", "OrderID"}, {"When", "[Placed]"}, {"Code", "Ref"}, {"Total", "=Sum(x)"}}},
             {"Direct", "Orders", {{"Id", "OrderID"}, {"Free", ""}}}};
  struct Case {
    RoutineParameter p;
    const char* type;
  };
  const Case cases[] = {
      {{"Forms!Orders!OrderID", "", {"Forms", "Orders", "OrderID"}, true}, "integer"},
      {{"Forms!orders!when", "", {"Forms", "orders", "when"}, true}, "timestamp"},
      {{"Forms!Orders!Code", "", {"Forms", "Orders", "Code"}, true}, "citext"},
      {{"Forms!Orders!Total", "", {"Forms", "Orders", "Total"}, true}, "citext"},
      {{"Forms!Direct!Id", "", {"Forms", "Direct", "Id"}, true}, "integer"},
      {{"Forms!Direct!Free", "", {"Forms", "Direct", "Free"}, true}, "citext"},
      {{"Forms!Nowhere!Id", "", {"Forms", "Nowhere", "Id"}, true}, "citext"},
      {{"Forms!Orders!OrderID", "Text (255)", {"Forms", "Orders", "OrderID"}, true}, "citext"},
      {{"Debut", "DateTime", {"Debut"}, false}, "timestamp"},
      {{"N", "Short", {"N"}, false}, "smallint"},
      {{"N", "Currency", {"N"}, false}, "numeric"},
      {{"N", "IEEEDouble", {"N"}, false}, "double precision"},
      {{"N", "YesNo", {"N"}, false}, "boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(parameter_type(c.p, d, "citext"), c.type) << c.p.name << " " << c.p.access_type;
}

// The plan: a parameter query is a function, an action query a function
// with its dry run, a query over a function left out with its reason, the
// action SQL of a module a vba_sql step; the script holds them.
TEST(PgRoutines, PlanGivesFunctionsActionsAndCodeStatementsTheirSteps) {
  Database d;
  d.name = "Base";
  d.tables = {{1, "T", 3, {{"K", "LONG", 4, false}, {"A", "TEXT", 20, true}}, {}}};
  d.queries = {{10, "ByName", "PARAMETERS Who Text; SELECT K FROM T WHERE A = Who", "select"},
               {11, "OnByName", "SELECT * FROM ByName", "select"},
               {12, "Purge", "DELETE * FROM T WHERE K > [Forms]![F]![Limit]", "delete"},
               {13, "Remote", "SELECT SCOPE_IDENTITY()", "passthrough"}};
  d.modules = {{20, "modJobs",
                "Sub Run()\n  CurrentDb.Execute \"UPDATE T SET A = 'x' WHERE K = \" & lngK\n"
                "  DoCmd.RunSQL \"DELETE * FROM T WHERE A = Forms!F!C AND K > \" & n\nEnd Sub\n"}};
  d.forms = {{"F", "T", {{"C", "A"}}}};
  const auto plan = build_plan({d}, PlanOptions{"tarnwick_access"});
  std::map<std::string, const Step*> steps;
  for (const auto& s : plan[0].steps) steps[s.step + ":" + s.object] = &s;
  ASSERT_TRUE(steps.count("function:ByName"));
  const Step& fn = *steps["function:ByName"];
  EXPECT_EQ(fn.reason, "");
  ASSERT_EQ(fn.statements.size(), 1u);
  EXPECT_NE(fn.statements[0].find("CREATE TEMPORARY TABLE tarnwick_shape AS SELECT * FROM (SELECT \"K\" FROM \"T\" WHERE "
                                   "\"A\" = CAST(NULL AS \"tarnwick_access\".citext)) AS q LIMIT 0"),
            std::string::npos)
      << fn.statements[0];
  EXPECT_NE(fn.statements[0].find("CREATE FUNCTION \"Base\".\"ByName\"(\"tarnwick_access\".citext) RETURNS TABLE ("),
            std::string::npos);
  EXPECT_EQ(fn.routine.trial, (std::vector<std::string>{"SELECT count(*) FROM \"Base\".\"ByName\"(CAST(" + trial_argument(1) +
                                                        " AS \"tarnwick_access\".citext))"}));
  // The trial's argument: a value of the column the parameter is compared with.
  EXPECT_EQ(fn.routine.samples,
            (std::vector<std::string>{"SELECT \"A\" FROM \"T\" WHERE \"A\" IS NOT NULL ORDER BY 1 LIMIT 1"}));
  EXPECT_EQ(fn.routine.statement.parameters, "$1 Who (\"tarnwick_access\".citext)");

  ASSERT_TRUE(steps.count("view:OnByName"));
  EXPECT_EQ(steps["view:OnByName"]->reason, "s'appuie sur la requete ByName, creee comme fonction (parametres)");

  ASSERT_TRUE(steps.count("action_query:Purge"));
  const Step& purge = *steps["action_query:Purge"];
  ASSERT_EQ(purge.statements.size(), 1u);
  EXPECT_NE(purge.statements[0].find("CREATE FUNCTION \"Base\".\"Purge\"(\"tarnwick_access\".citext) RETURNS bigint LANGUAGE "
                                     "plpgsql SET search_path = \"Base\", \"tarnwick_access\", public"),
            std::string::npos)
      << purge.statements[0];
  EXPECT_NE(purge.statements[0].find("DELETE FROM \"T\" WHERE \"K\" > $1;\nGET DIAGNOSTICS"), std::string::npos);
  EXPECT_EQ(purge.routine.statement.written_table, "T");

  EXPECT_NE(steps["view:Remote"]->reason.find("pass-through"), std::string::npos);

  ASSERT_TRUE(steps.count("vba_sql:modJobs (ligne 2)"));
  const Step& code = *steps["vba_sql:modJobs (ligne 2)"];
  EXPECT_EQ(code.reason, "");
  EXPECT_TRUE(code.statements.empty());
  EXPECT_EQ(code.routine.statement.line, 2);
  EXPECT_EQ(code.routine.statement.pg_sql, "UPDATE \"T\" SET \"A\" = 'x' WHERE \"K\" = $1");
  EXPECT_EQ(code.routine.statement.parameters, "$1 = lngK");
  EXPECT_EQ(code.routine.trial, (std::vector<std::string>{"PREPARE tarnwick_dry(unknown) AS UPDATE \"T\" SET \"A\" = 'x' WHERE \"K\" = $1",
                                                          "EXECUTE tarnwick_dry(" + trial_argument(1) + ")"}));
  EXPECT_EQ(code.target, "\"Base\".\"T\"");
  // A form reference in the code's SQL comes after the code's values, typed by its field.
  ASSERT_TRUE(steps.count("vba_sql:modJobs (ligne 3)"));
  EXPECT_EQ(steps["vba_sql:modJobs (ligne 3)"]->routine.statement.parameters,
            "$1 = n, $2 = Forms!F!C (\"tarnwick_access\".citext)");
  EXPECT_EQ(steps["vba_sql:modJobs (ligne 3)"]->routine.statement.pg_sql, "DELETE FROM \"T\" WHERE \"A\" = $2 AND \"K\" > $1");

  std::ostringstream script;
  write_script(plan, script);
  const std::string s = script.str();
  EXPECT_LT(s.find("SET search_path"), s.find("DO $tarnwick$"));
  EXPECT_NE(s.find("-- SQL action du code, modJobs (ligne 2) : CurrentDb.Execute"), std::string::npos) << s;
}
