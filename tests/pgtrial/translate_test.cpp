// Access SQL in, PostgreSQL SQL out; types and DDL of a small estate.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/pgtrial/data_copy.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"
#include "tarnwick/pgtrial/types.hpp"
#include "query_cases.hpp"

using namespace tarnwick::pgtrial;

TEST(PgTranslate, QueriesWithAFaithfulForm) {
  for (const auto& c : faithful_cases()) {
    const auto r = translate_query(c.access, case_names());
    EXPECT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.sql, c.pg) << c.access;
  }
}

// Multi-valued and attachment columns read through the tables the trial
// makes for them: .Value and the attachment's parts as a LEFT JOIN on the
// parent key (each table of the FROM its own join, a self-join's aliases
// apart), a bare column in the select list as its values joined; the forms
// without a faithful translation give their reason.
TEST(PgTranslate, MultiValuedAndAttachmentColumnsReadTheirTables) {
  const std::unordered_map<std::string, std::string> names = {
      {"orders", "Orders"}, {"id", "ID"}, {"tags", "Tags"}, {"files", "Files"}, {"note", "Note"}};
  const TableColumns columns = {{"orders", {{"id", "ID"}, {"tags", "Tags"}, {"files", "Files"}, {"note", "Note"}}}};
  const std::unordered_map<std::string, std::string> unavailable = {{"tags", "champ a valeurs multiples"},
                                                                     {"files", "piece jointe"}};
  const ComplexColumns complex = {
      {"orders", {{"tags", {"Orders_Tags", {"ID"}, false}}, {"files", {"Orders_Files", {"ID"}, true}}}}};
  struct Case {
    const char* access;
    const char* pg;  // empty: left out with `pg` replaced by part of the reason
    const char* reason;
  };
  const std::string agg = "(SELECT string_agg(CAST(v.\"Value\" AS text), '; ' ORDER BY v.\"Value\") FROM \"Orders_Tags\" AS v "
                          "WHERE v.\"ID\" = \"Orders\".\"ID\")";
  const std::string tags_join = "LEFT JOIN \"Orders_Tags\" AS \"orders.tags\" ON \"orders.tags\".\"ID\" = \"Orders\".\"ID\"";
  const std::string tags = "SELECT \"Orders\".\"ID\", \"orders.tags\".\"Value\" AS \"Tags.Value\" FROM (\"Orders\" " + tags_join + ")";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"SELECT Orders.ID, Orders.Tags.Value FROM Orders", tags, ""},
      {"SELECT ID, Tags.Value FROM Orders", "SELECT \"ID\", \"orders.tags\".\"Value\" AS \"Tags.Value\" FROM (\"Orders\" " + tags_join + ")", ""},
      {"SELECT Orders.ID, Orders.Tags FROM Orders", "SELECT \"Orders\".\"ID\", " + agg + " AS \"Tags\" FROM \"Orders\"", ""},
      {"SELECT ID FROM Orders WHERE Orders.Tags.Value = 3",
       "SELECT \"ID\" FROM (\"Orders\" " + tags_join + ") WHERE \"orders.tags\".\"Value\" = 3", ""},
      {"SELECT Orders.Files.FileName, Orders.Files.FileType, Orders.Tags.Value FROM Orders",
       "SELECT \"orders.files\".\"FileName\" AS \"Files.FileName\", \"orders.files\".\"FileType\" AS \"Files.FileType\", "
       "\"orders.tags\".\"Value\" AS \"Tags.Value\" FROM (\"Orders\" LEFT JOIN \"Orders_Files\" AS \"orders.files\" ON "
       "\"orders.files\".\"ID\" = \"Orders\".\"ID\" " + tags_join + ")",
       ""},
      {"SELECT a.ID, a.Tags.Value FROM Orders AS a INNER JOIN Orders AS b ON a.ID = b.ID",
       "SELECT \"a\".\"ID\", \"a.tags\".\"Value\" AS \"Tags.Value\" FROM (\"Orders\" AS \"a\" LEFT JOIN \"Orders_Tags\" AS "
       "\"a.tags\" ON \"a.tags\".\"ID\" = \"a\".\"ID\") INNER JOIN \"Orders\" AS \"b\" ON \"a\".\"ID\" = \"b\".\"ID\"",
       ""},
      {"SELECT ID FROM Orders WHERE Tags = 3", "", "hors de la liste du SELECT"},
      {"SELECT Orders.Files.FileURL FROM Orders", "", "FileURL"},
      {"SELECT Orders.Tags.Bogus FROM Orders", "", "Bogus"},
      {"SELECT Tags FROM Orders AS o", "", "alias"},
  };
  for (const auto& [access, pg, reason] : cases) {
    const auto r = translate_query(access, names, unavailable, columns, {}, complex);
    if (!pg.empty()) {
      ASSERT_TRUE(r.ok) << access << "\n" << r.reason;
      EXPECT_EQ(r.sql, pg) << access;
    } else {
      EXPECT_FALSE(r.ok) << access << "\n" << r.sql;
      EXPECT_NE(r.reason.find(reason), std::string::npos) << access << "\n" << r.reason;
    }
  }
  // Outside a SELECT (an UPDATE of the parent), the column keeps its reason.
  RoutineOptions o;
  EXPECT_FALSE(translate_routine("UPDATE Orders SET Note = 'x' WHERE Orders.Tags.Value = 3", names, unavailable, columns, o,
                                 {}, complex)
                   .ok);
}

// Quoted PostgreSQL names are case-sensitive: a column takes the spelling of
// its own table, and a column named like a keyword is a name like any other.
TEST(PgTranslate, ColumnsTakeTheirOwnTablesSpellingAndKeywordNamesAreQuoted) {
  const std::unordered_map<std::string, std::string> names = {
      {"clients", "Clients"}, {"commandes", "Commandes"}, {"id", "ID"}, {"option", "Option"}, {"date", "Date"}};
  const TableColumns columns = {{"clients", {{"id", "ID"}, {"option", "Option"}}},
                                {"commandes", {{"id", "Id"}, {"date", "Date"}}}};
  struct Case {
    const char* access;
    const char* pg;
  };
  const Case cases[] = {
      // Two output columns of one name are named T.C, as Access names them.
      {"SELECT c.id, o.ID FROM Clients AS c INNER JOIN Commandes AS o ON c.ID = o.id",
       "SELECT \"c\".\"ID\" AS \"c.id\", \"o\".\"Id\" AS \"o.ID\" FROM \"Clients\" AS \"c\" INNER JOIN \"Commandes\" AS \"o\" ON "
       "\"c\".\"ID\" = \"o\".\"Id\""},
      {"SELECT id, [Date] FROM Commandes WHERE commandes.id > 1", "SELECT \"Id\", \"Date\" FROM \"Commandes\" WHERE "
                                                                "\"Commandes\".\"Id\" > 1"},
      {"SELECT Clients.Option, [Option] FROM Clients ORDER BY Clients.Option",
       "SELECT \"Clients\".\"Option\", \"Option\" FROM \"Clients\" ORDER BY \"Clients\".\"Option\""},
      // A subquery's columns are those of its own FROM; the outer alias stays visible.
      {"SELECT id FROM Clients AS c WHERE EXISTS (SELECT * FROM Commandes WHERE Commandes.id = c.id)",
       "SELECT \"ID\" FROM \"Clients\" AS \"c\" WHERE EXISTS (SELECT * FROM \"Commandes\" WHERE \"Commandes\".\"Id\" "
       "= \"c\".\"ID\")"},
  };
  for (const auto& c : cases) {
    const auto r = translate_query(c.access, names, {}, columns);
    EXPECT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.sql, c.pg) << c.access;
  }
}

TEST(PgTranslate, FormsWithoutAFaithfulTranslationAreLeftOutWithAReason) {
  struct Case {
    const char* access;
    const char* reason_part;
  };
  const Case cases[] = {
      {"PARAMETERS [Debut] DateTime; SELECT a FROM t WHERE d > [Debut];", "PARAMETERS"},
      {"TRANSFORM Sum(x) SELECT a FROM t GROUP BY a PIVOT b;", "colonnes connues seulement a l'execution"},
      {"TRANSFORM First(x) SELECT a FROM t GROUP BY a PIVOT b IN ('u');", "agregat First"},
      {"TRANSFORM Sum(x) SELECT a FROM t GROUP BY a PIVOT d IN (#1/1/2001#);", "ni un texte ni un nombre"},
      {"TRANSFORM Sum(x) SELECT a FROM t GROUP BY a PIVOT b IN ('u', 'U');", "deux fois"},
      {"TRANSFORM Sum(x) + 1 SELECT a FROM t GROUP BY a PIVOT b IN ('u');", "agregat simple"},
      {"UPDATE t SET a = 1;", "requete action"},
      {"SELECT a INTO t2 FROM t;", "SELECT INTO"},
      {"SELECT a FROM t WHERE b = [Forms]![F]![C]", "formulaire"},
      {"SELECT Format(d, 'ww', 2) FROM t", "Format avec premier jour"},
      {"SELECT DatePart('ww', d, 2, 2) FROM t", "premiere semaine"},
      {"SELECT DateDiff(i, d, e, 1, 3) FROM t", "premiere semaine"},
      {"SELECT DLookUp(\"b\", \"t\", \"k = \" & [x]) FROM t", "critere n'est pas un texte litteral"},
      {"SELECT DSum(\"x\", [Forms]![F]![T]) FROM t", "domaine n'est pas un texte litteral"},
      {"SELECT DCount(\"b (\", \"t\") FROM t", "ne se lit pas"},
      {"SELECT DLast(\"b\", \"q\") FROM t", "ordre des lignes inconnu"},
      {"SELECT DMax(\"x\") FROM t", "1 arguments"},
      {"SELECT Nz(a) FROM t", "Nz"},
      {"SELECT MyVbaFunction(a) FROM t", "MyVbaFunction"},
      {"SELECT DISTINCTROW a.x FROM a INNER JOIN b ON a.k = b.k", "DISTINCTROW"},
      {"SELECT TOP 10 PERCENT a FROM t", "PERCENT"},
      {"SELECT a FROM t WHERE n LIKE \"[A-C]*\"", "classe"},
      {"SELECT a FROM t WHERE n LIKE \"*\" & x", "litteral"},
      {"SELECT a FROM t WHERE d > #03-01-02#", "deux chiffres"},
      {"SELECT a FROM t WHERE n = \"open", "non fermee"},
      {"SELECT (a FROM t", "parenthese"},
      {"SELECT a FROM t IN 'C:\\autre.mdb'", "autre base"},
      {"SELECT \" , \" + 2 AS x FROM t", "ne peut pas les additionner"},
      {"SELECT x FROM t WHERE \"Qtr \" + DatePart(\"q\", d) = 'Qtr 1'", "ne peut pas les additionner"},
  };
  for (const auto& c : cases) {
    const auto r = translate_query(c.access);
    EXPECT_FALSE(r.ok) << c.access << " gave " << r.sql;
    EXPECT_NE(r.reason.find(c.reason_part), std::string::npos) << c.access << ": " << r.reason;
  }
}

TEST(PgTranslate, TypesAndNames) {
  struct Case {
    const char* access;
    std::optional<long long> size;
    const char* pg;  // "" when left out
  };
  const Case cases[] = {
      {"LONG", 4, "integer"},       {"INTEGER", 2, "smallint"}, {"BYTE", 1, "smallint"},
      {"TEXT", 50, "varchar(50)"},  {"TEXT", 0, "text"},        {"MEMO", 0, "text"},
      {"CURRENCY", 8, "numeric(19,4)"}, {"BOOLEAN", 1, "boolean"}, {"DATETIME", 8, "timestamp(0) without time zone"},
      {"DOUBLE", 8, "double precision"}, {"SINGLE", 4, "real"}, {"DECIMAL", 16, "numeric"},
      {"GUID", 16, "uuid"},         {"LONGBINARY", 0, "bytea"}, {"DAO_101", 4, ""},
      {"DAO_104", 4, ""},           {"WHATEVER", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto m = map_type(c.access, c.size);
    EXPECT_EQ(m.pg_type, c.pg) << c.access;
    EXPECT_EQ(m.reason.empty(), *c.pg != 0) << c.access;
  }
  EXPECT_EQ(quote_ident("Order \"Details\""), "\"Order \"\"Details\"\"\"");
  EXPECT_EQ(quote_literal("l'an"), "'l''an'");
  EXPECT_EQ(quote_literal("C:\\x\\"), "E'C:\\\\x\\\\'");
  EXPECT_EQ(quote_literal("a\\'b"), "E'a\\\\''b'");
  const std::pair<const char*, const char*> dsns[] = {
      {"postgresql://bob:s3cr%40t@db.local:5432/trial?sslmode=require", "postgresql://bob:***@db.local:5432/trial?sslmode=require"},
      {"postgres://bob@h/db?password=abc&user=x", "postgres://bob@h/db?password=***&user=x"},
      {"host=h password='a b\\'c' user=bob", "host=h password=*** user=bob"},
      {"host=h user=bob", "host=h user=bob"},
      // a password with '/', '?' or '@' written as it is
      {"postgresql://bob:pa/ss?w@rd@127.0.0.1:5432/db", "postgresql://bob:***@127.0.0.1:5432/db"},
      {"postgresql://bob:p?x/y@h/db?password=a/b?c&sslmode=require",
       "postgresql://bob:***@h/db?password=***&sslmode=require"},
      {"postgres://bob@h/db", "postgres://bob@h/db"},
  };
  for (const auto& [in, out] : dsns) EXPECT_EQ(mask_dsn(in), out);
  // libpq's messages quote pieces of a string it could not read.
  const char* broken = "postgresql://bob:pa/ss?w0rd:x@h/db";
  EXPECT_EQ(hide_dsn_password("invalid URI query parameter: \"w0rd:x@h/db\"", broken),
            "invalid URI query parameter: \"***\"");
  EXPECT_EQ(hide_dsn_password("could not translate host name \"ss\" to address", broken),
            "could not translate host name \"***\" to address");
  EXPECT_EQ(hide_dsn_password("invalid connection option \"frobnicate\"", "host=h frobnicate=1 password=pa/ss"),
            "invalid connection option \"frobnicate\"");
  EXPECT_EQ(hide_dsn_password("bad token \"pa%2\"", "postgresql://u:pa%2Fss@h/db"), "bad token \"***\"");
}

// A query read through a domain function (its name in a literal text) comes
// first, and one left out leaves out the queries that read it so.
TEST(PgTranslate, DomainsOfDomainFunctionsAreReadBeforeTheView) {
  Database d;
  d.name = "Base";
  d.tables = {Table{1, "Orders", 1, {{"OrderID", "LONG", 4, true}}, {}}};
  d.queries = {{10, "Lookup", "SELECT DLookUp(\"OrderID\", \"[Zlast]\") AS x FROM Orders"},
               {11, "OnBroken", "SELECT DCount(\"*\", \"Broken\") AS n FROM Orders"},
               {12, "Zlast", "SELECT OrderID FROM Orders"},
               {13, "Broken", "SELECT Nz(OrderID) FROM Orders"}};
  const auto plan = build_plan({d});
  ASSERT_EQ(plan.size(), 1u);
  std::vector<std::string> views;
  for (const auto& s : plan[0].steps)
    if (s.step == "view") views.push_back(s.object + (s.reason.empty() ? "" : "! " + s.reason));
  EXPECT_EQ(views, (std::vector<std::string>{"Zlast", "Lookup", "Broken! " + translate_query("SELECT Nz(a) FROM t").reason,
                                             "OnBroken! s'appuie sur la requete Broken, laissee de cote"}));
}

TEST(PgTranslate, EstatePlanOrdersViewsAndKeepsTablesWhole) {
  Database d;
  d.name = "Ventes \"2024\"";
  Table orders{1, "Orders", 3, {{"OrderID", "LONG", 4, false}, {"Customer", "TEXT", 20, true},
                                {"Files", "DAO_101", 4, true}},
               {{"PrimaryKey", {"OrderID"}, true, true}, {"Customer", {"Customer"}, false, false},
                {"Files", {"Files"}, false, false}}};
  Table customers{2, "Customers", 2, {{"Code", "TEXT", 20, false}}, {{"PrimaryKey", {"Code"}, true, true}}};
  // a primary key stored as not unique, and an index on a column the table lacks
  Table odd{3, "Odd", 0, {{"A", "LONG", 4, true}}, {{"PrimaryKey", {"A"}, false, true}, {"Gone", {"Nope"}, true, false}}};
  d.tables = {customers, orders, odd};
  d.foreign_keys = {{"rel", "Orders", {"Customer"}, "Customers", {"Code"}}};
  d.queries = {{10, "Top", "SELECT * FROM [Base] WHERE OrderID > 1"},
               {11, "Base", "SELECT * FROM orders"},
               {12, "Broken", "SELECT Nz(x) FROM Orders"},
               {13, "OnBroken", "SELECT * FROM Broken"},
               {14, "WithFiles", "SELECT Orders.Files FROM Orders"}};
  const auto plan = build_plan({d});
  ASSERT_EQ(plan.size(), 1u);
  std::vector<std::string> order;
  for (const auto& s : plan[0].steps) order.push_back(s.step + ":" + s.object + (s.reason.empty() ? "" : "!"));
  // The attachment column's values get a table of their own, keyed by the
  // parent's primary key.
  EXPECT_EQ(order, (std::vector<std::string>{"schema:Ventes \"2024\"", "table:Customers", "table:Orders", "table:Odd",
                                             "table:Orders_Files", "index:Orders.Customer", "index:Orders.Files!",
                                             "index:Odd.PrimaryKey", "index:Odd.Gone!", "index:Orders_Files.parent",
                                             "foreign_key:Orders -> Customers", "foreign_key:Orders_Files -> Orders",
                                             "view:Base", "view:Top", "view:Broken!", "view:OnBroken!", "view:WithFiles"}));
  // The attachment column read from its table: its files' names joined.
  EXPECT_EQ(plan[0].steps.back().statements.at(0),
            "CREATE VIEW \"Ventes \"\"2024\"\"\".\"WithFiles\" AS\nSELECT (SELECT string_agg(CAST(v.\"FileName\" AS text), '; ' "
            "ORDER BY v.\"FileName\") FROM \"Orders_Files\" AS v WHERE v.\"OrderID\" = \"Orders\".\"OrderID\") AS \"Files\" FROM "
            "\"Orders\"");
  const auto& t = plan[0].steps[2];
  EXPECT_EQ(t.statements.at(0),
            "CREATE TABLE \"Ventes \"\"2024\"\"\".\"Orders\" (\n  \"OrderID\" integer NOT NULL,\n  \"Customer\" varchar(20),\n"
            "  PRIMARY KEY (\"OrderID\")\n)");
  EXPECT_EQ(t.notes, std::vector<std::string>{"colonne Files : valeurs dans la table Orders_Files"});
  EXPECT_EQ(plan[0].steps[3].statements.at(0), "CREATE TABLE \"Ventes \"\"2024\"\"\".\"Odd\" (\n  \"A\" integer\n)");
  EXPECT_EQ(plan[0].steps[3].notes.size(), 1u);
  EXPECT_EQ(plan[0].steps[4].statements.at(0),
            "CREATE TABLE \"Ventes \"\"2024\"\"\".\"Orders_Files\" (\n  \"OrderID\" integer NOT NULL,\n  \"FileName\" "
            "varchar(255),\n  \"FileType\" varchar(255),\n  \"FileData\" bytea\n)");
  EXPECT_EQ(plan[0].steps[7].statements.at(0), "CREATE INDEX ON \"Ventes \"\"2024\"\"\".\"Odd\" (\"A\")");
  EXPECT_NE(plan[0].steps[8].reason.find("inconnue"), std::string::npos);
  EXPECT_EQ(plan[0].steps[9].statements.at(0), "CREATE INDEX ON \"Ventes \"\"2024\"\"\".\"Orders_Files\" (\"OrderID\")");
  EXPECT_EQ(plan[0].steps[10].statements.at(0),
            "ALTER TABLE \"Ventes \"\"2024\"\"\".\"Orders\" ADD FOREIGN KEY (\"Customer\") REFERENCES "
            "\"Ventes \"\"2024\"\"\".\"Customers\" (\"Code\")");
  EXPECT_EQ(plan[0].steps[11].statements.at(0),
            "ALTER TABLE \"Ventes \"\"2024\"\"\".\"Orders_Files\" ADD FOREIGN KEY (\"OrderID\") REFERENCES "
            "\"Ventes \"\"2024\"\"\".\"Orders\" (\"OrderID\") ON UPDATE CASCADE ON DELETE CASCADE");
  EXPECT_EQ(plan[0].steps[12].statements.at(0), "CREATE VIEW \"Ventes \"\"2024\"\"\".\"Base\" AS\nSELECT * FROM \"Orders\"");
  EXPECT_NE(plan[0].steps[15].reason.find("Broken"), std::string::npos);

  // Multi-valued columns: "Value" in the element's type; none without a
  // primary key, nor for a memo's version history, nor over a name taken.
  Database m;
  m.name = "M";
  Table tags{1, "Items", 0, {{"ID", "LONG", 4, false}, {"Tags", "DAO_109", 4, true}, {"Sizes", "DAO_104", 4, true},
                             {"VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880", "DAO_101", 4, true}},
             {{"PrimaryKey", {"ID"}, true, true}}};
  Table keyless{2, "Loose", 0, {{"Tags", "DAO_109", 4, true}}, {}};
  Table taken{3, "Items_Sizes", 0, {{"X", "LONG", 4, true}}, {}};
  m.tables = {tags, keyless, taken};
  std::map<std::string, std::vector<std::string>> notes;
  const Database with = with_child_tables(m, &notes);
  ASSERT_EQ(with.tables.size(), 4u);
  EXPECT_EQ(with.tables[3].name, "Items_Tags");
  ASSERT_EQ(with.tables[3].columns.size(), 2u);
  EXPECT_EQ(with.tables[3].columns[1].name, "Value");
  EXPECT_EQ(map_type(with.tables[3].columns[1].type, with.tables[3].columns[1].size).pg_type, "varchar(255)");
  EXPECT_EQ(notes["Items"], (std::vector<std::string>{
                                "colonne Tags : valeurs dans la table Items_Tags",
                                "colonne Sizes : pas de table de valeurs, le nom Items_Sizes est pris ou trop long",
                                "colonne VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880 : historique d'un memo en "
                                "ajout seul, non repris"}));
  EXPECT_EQ(notes["Loose"], std::vector<std::string>{"colonne Tags : pas de table de valeurs, la table n'a pas de cle primaire"});

  std::ostringstream script;
  write_script(plan, script);
  const std::string s = script.str();
  EXPECT_NE(s.find("COMMENT ON SCHEMA \"Ventes \"\"2024\"\"\" IS 'tarnwick migrate-trial';"), std::string::npos);
  EXPECT_LT(s.find("SET search_path"), s.find("CREATE VIEW"));
  EXPECT_NE(s.find("-- laisse de cote : view Broken : Nz"), std::string::npos) << s;
}

TEST(PgCopy, FieldsInCopyTextForm) {
  const long long one = -1, zero = 0;
  struct Case {
    const char* type;
    bool null;
    std::string text, bytes;
    const long long* integer;
    std::string copy;
  };
  const Case cases[] = {
      {"TEXT", true, "", "", nullptr, "\\N"},
      {"TEXT", false, "a\tb\\c\nd\re", "", nullptr, "a\\tb\\\\c\\nd\\re"},
      {"BOOLEAN", false, "", "", &one, "t"},
      {"BOOLEAN", false, "", "", &zero, "f"},
      {"LONG", false, "", "", &one, "-1"},
      {"LONGBINARY", false, "", std::string("\x00\xff", 2), nullptr, "\\\\x00ff"},
      {"DATETIME", false, "1996-07-04 00:00:00", "", nullptr, "1996-07-04 00:00:00"},
      // libmdb's day 0 of a month is the last day of the month before
      {"DATETIME", false, "1900-01-00 00:00:00", "", nullptr, "1899-12-31 00:00:00"},
      {"DATETIME", false, "2000-03-00 12:30:05", "", nullptr, "2000-02-29 12:30:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_field(c.type, c.null, c.text, c.bytes, c.integer), c.copy) << c.type << " " << c.text;
}

TEST(PgTranslate, NamesPostgresqlWouldCutAreLeftOutAndAQueryGivesItsOwnReasonFirst) {
  const std::string long_name(64, 'n');
  Database d;
  d.name = "Base";
  d.tables = {{1, long_name, 0, {{"A", "LONG", 4, true}}, {}}, {2, std::string(63, 'k'), 0, {{"A", "LONG", 4, true}}, {}}};
  d.queries = {{3, "P", "PARAMETERS x Long; SELECT MaFonctionVba(A) FROM Q WHERE A = x"}, {4, "Q", "SELECT Nz(A) FROM T"}, {5, long_name, "SELECT 1"}};
  auto plan = build_plan({d});
  std::map<std::string, std::string> reasons;
  for (const auto& s : plan[0].steps) reasons[s.step + ":" + s.object] = s.reason;
  EXPECT_NE(reasons["table:" + long_name].find("63 octets"), std::string::npos);
  EXPECT_EQ(reasons["table:" + std::string(63, 'k')], "");
  EXPECT_NE(reasons["view:" + long_name].find("63 octets"), std::string::npos);
  // A parameter query is a function: its own fault is named before the
  // query it reads.
  EXPECT_NE(reasons["function:P"].find("MaFonctionVba"), std::string::npos) << reasons["function:P"];

  d.name = long_name;
  plan = build_plan({d});
  std::ostringstream script;
  write_script(plan, script);
  EXPECT_EQ(script.str().find("CREATE"), std::string::npos) << script.str();
}

// What Access gives a column implicitly or by its properties, in the table's
// DDL: identity, Yes/No never Null, a decimal's precision, a calculated
// column generated, its expression kept; defaults and validation rules as
// their own steps.
TEST(PgTranslate, ColumnPropertiesBecomeTableSemantics) {
  Table t{1, "Stock", 0, {}, {{"PrimaryKey", {"ID"}, true, true}}};
  auto col = [](const char* name, const char* type) {
    Column c;
    c.name = name;
    c.type = type;
    return c;
  };
  Column id = col("ID", "LONG");
  id.autonumber = true;
  id.nullable = false;
  Column g = col("G", "GUID");
  g.autonumber = true;
  Column dec = col("Prix", "DECIMAL");
  dec.precision = 18;
  dec.scale = 4;
  Column flag = col("Actif", "BOOLEAN");
  flag.default_value = "Yes";
  Column qty = col("Qte", "INTEGER");
  qty.default_value = "1";
  qty.validation_rule = "Between 1 And 99";
  Column total = col("Total", "DOUBLE");
  total.expression = "[Qte]*[Prix]";
  Column made = col("Le", "DATETIME");
  made.default_value = "=Date()";
  made.validation_rule = "<=Now()";
  Column code = col("Code", "TEXT");
  code.size = 5;
  code.default_value = "MaFonction()";
  code.validation_rule = "Like \"A*\" Or Is Null";
  Column state = col("Etat", "TEXT");
  state.validation_rule = "\"ouvert\"";
  Column closed = col("Clos", "BOOLEAN");
  closed.default_value = "0";
  Column sent = col("Envoye", "BOOLEAN");
  sent.default_value = "-1";
  t.columns = {id, g, dec, flag, qty, total, made, code, state, closed, sent};

  const Step s = table_step("S", t);
  ASSERT_GE(s.statements.size(), 2u);
  EXPECT_EQ(s.statements[0],
            "CREATE TABLE \"S\".\"Stock\" (\n  \"ID\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
            "  \"G\" uuid DEFAULT gen_random_uuid(),\n  \"Prix\" numeric(18,4),\n  \"Actif\" boolean NOT NULL DEFAULT false,\n"
            "  \"Qte\" smallint,\n  \"Total\" double precision GENERATED ALWAYS AS (\"Qte\" * \"Prix\") STORED,\n"
            "  \"Le\" timestamp(0) without time zone,\n"
            "  \"Code\" varchar(5),\n  \"Etat\" text,\n  \"Clos\" boolean NOT NULL DEFAULT false,\n"
            "  \"Envoye\" boolean NOT NULL DEFAULT false,\n  PRIMARY KEY (\"ID\")\n)");
  EXPECT_EQ(s.statements[1], "COMMENT ON COLUMN \"S\".\"Stock\".\"Total\" IS 'colonne calculee Access : [Qte]*[Prix]'");
  // Compared without case: citext, the declared size kept by a check.
  const std::string ci = table_step("S", t, "tarnwick_access").statements.at(0);
  EXPECT_NE(ci.find("  \"Code\" \"tarnwick_access\".citext CHECK (char_length(\"Code\") <= 5),\n  \"Etat\" "
                    "\"tarnwick_access\".citext,\n"),
            std::string::npos)
      << ci;

  std::unordered_map<std::string, std::string> names;
  TableColumns columns;
  for (const auto& c : t.columns) names[tarnwick::ascii_lower(c.name)] = columns["stock"][tarnwick::ascii_lower(c.name)] = c.name;
  names["stock"] = "Stock";
  struct Case {
    const char* object;
    const char* step;
    const char* statement;  // empty when left out
    const char* reason_part;
  };
  const Case cases[] = {
      {"Stock.Actif", "default", "ALTER TABLE \"S\".\"Stock\" ALTER COLUMN \"Actif\" SET DEFAULT TRUE", ""},
      {"Stock.Qte", "default", "ALTER TABLE \"S\".\"Stock\" ALTER COLUMN \"Qte\" SET DEFAULT 1", ""},
      {"Stock.Qte", "check", "ALTER TABLE \"S\".\"Stock\" ADD CHECK (\"Qte\" BETWEEN 1 AND 99)", ""},
      {"Stock.Le", "default", "ALTER TABLE \"S\".\"Stock\" ALTER COLUMN \"Le\" SET DEFAULT CURRENT_DATE", ""},
      {"Stock.Le", "check", "ALTER TABLE \"S\".\"Stock\" ADD CHECK (\"Le\" <= LOCALTIMESTAMP(0))", ""},
      {"Stock.Code", "default", "", "MaFonction"},
      // "Or Is Null" has no column on its left: Access reads it, the rule is left out rather than guessed
      {"Stock.Code", "check", "", "non traduite"},
      {"Stock.Etat", "check", "ALTER TABLE \"S\".\"Stock\" ADD CHECK (\"Etat\" = 'ouvert')", ""},
      // A Yes/No's default written as a number: 0 is No, any other is Yes.
      {"Stock.Clos", "default", "ALTER TABLE \"S\".\"Stock\" ALTER COLUMN \"Clos\" SET DEFAULT FALSE", ""},
      {"Stock.Envoye", "default", "ALTER TABLE \"S\".\"Stock\" ALTER COLUMN \"Envoye\" SET DEFAULT TRUE", ""},
  };
  const auto steps = column_rule_steps("S", t, names, columns);
  ASSERT_EQ(steps.size(), std::size(cases));
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(steps[i].object, c.object);
    EXPECT_EQ(steps[i].step, c.step) << c.object;
    if (*c.statement) {
      EXPECT_EQ(steps[i].statements, std::vector<std::string>{c.statement}) << c.object << " " << steps[i].reason;
    } else {
      EXPECT_TRUE(steps[i].statements.empty()) << c.object;
      EXPECT_NE(steps[i].reason.find(c.reason_part), std::string::npos) << c.object << ": " << steps[i].reason;
    }
  }
}

// A calculated column is generated by the server when its expression
// translates (concat() in the immutable form a generated column needs), the
// table with the values copied kept as the fallback; one that does not
// translate is copied with its expression as a comment. A hyperlink keeps
// its text, its display and address generated beside it.
TEST(PgTranslate, CalculatedColumnsAndHyperlinks) {
  auto col = [](const char* name, const char* type, const char* expression = "") {
    Column c;
    c.name = name;
    c.type = type;
    c.expression = expression;
    return c;
  };
  Table t{1, "Clients", 0, {}, {{"PrimaryKey", {"ID"}, true, true}}};
  Column site = col("Site", "MEMO");
  site.hyperlink = true;
  t.columns = {col("ID", "LONG"), col("Nom", "TEXT"), col("Prenom", "TEXT"),
               col("NomComplet", "MEMO", "[Prenom] & \" \" & [Nom]"), col("Code", "TEXT", "MaFonction([Nom])"), site};
  const Step s = table_step("S", t);
  ASSERT_EQ(s.statements.size(), 3u);
  const std::string& create = s.statements[0];
  EXPECT_NE(create.find("\"NomComplet\" text GENERATED ALWAYS AS ((coalesce((\"Prenom\")::text, '') || coalesce((' ')::text, "
                        "'') || coalesce((\"Nom\")::text, ''))) STORED,\n"),
            std::string::npos)
      << create;
  EXPECT_NE(create.find("\"Code\" text,\n"), std::string::npos) << create;
  EXPECT_NE(create.find("\"Site\" text,\n  \"Site_display\" text GENERATED ALWAYS AS (CASE WHEN split_part("),
            std::string::npos)
      << create;
  EXPECT_NE(create.find("\"Site_address\" text GENERATED ALWAYS AS (CASE WHEN strpos(\"Site\"::text, '#') = 0"),
            std::string::npos)
      << create;
  EXPECT_EQ(s.statements[2], "COMMENT ON COLUMN \"S\".\"Clients\".\"Code\" IS 'colonne calculee Access : MaFonction([Nom])'");
  // The fallback: the same table, every calculated value copied, the
  // hyperlink's parts still generated.
  ASSERT_EQ(s.fallback.size(), 3u);
  EXPECT_NE(s.fallback[0].find("\"NomComplet\" text,\n"), std::string::npos) << s.fallback[0];
  EXPECT_NE(s.fallback[0].find("\"Site_address\" text GENERATED"), std::string::npos) << s.fallback[0];
  std::string notes;
  for (const auto& n : s.notes) notes += n + "\n";
  EXPECT_NE(notes.find("colonne calculee Code : valeurs copiees, expression en commentaire (fonction"), std::string::npos)
      << notes;
  EXPECT_NE(notes.find("colonne calculee NomComplet : generee par PostgreSQL"), std::string::npos) << notes;

  // A hyperlink whose part names are taken keeps its text alone.
  t.columns.push_back(col("Site_display", "TEXT"));
  const Step taken = table_step("S", t);
  EXPECT_EQ(taken.statements[0].find("\"Site_address\""), std::string::npos);

  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"concat(\"a\", 'b,c')", "(coalesce((\"a\")::text, '') || coalesce(('b,c')::text, ''))"},
      {"upper(concat(\"a\", concat(\"b\", 'x)y')))",
       "upper((coalesce((\"a\")::text, '') || coalesce(((coalesce((\"b\")::text, '') || coalesce(('x)y')::text, '')))::text, '')))"},
      {"\"myconcat(\" + 'concat(' ", "\"myconcat(\" + 'concat(' "},
      {"\"Qte\" * \"Prix\"", "\"Qte\" * \"Prix\""},
  };
  for (const auto& c : cases) EXPECT_EQ(immutable_form(c.in), c.out) << c.in;
}

TEST(PgTranslate, RelationsCarryTheirCascadesAndAnUnenforcedOneStaysAComment) {
  ForeignKey fk{"R", "Lignes", {"Cmd"}, "Commandes", {"ID"}};
  fk.cascade_update = fk.cascade_delete = true;
  EXPECT_EQ(foreign_key_step("S", fk).statements.at(0),
            "ALTER TABLE \"S\".\"Lignes\" ADD FOREIGN KEY (\"Cmd\") REFERENCES \"S\".\"Commandes\" (\"ID\") ON UPDATE "
            "CASCADE ON DELETE CASCADE");
  fk.enforced = false;
  const Step s = foreign_key_step("S", fk);
  EXPECT_EQ(s.step, "relation_comment");
  EXPECT_EQ(s.statements.at(0),
            "COMMENT ON COLUMN \"S\".\"Lignes\".\"Cmd\" IS 'relation Access non appliquee : reference Commandes (ID)'");
}

// CCur, CLng and CInt round half to even: they call the compatibility
// schema's functions, never a PostgreSQL cast (which rounds half away).
TEST(PgTranslate, RoundingConversionsCallTheCompatibilitySchema) {
  struct Case {
    const char* access;
    const char* pg;
  };
  const Case cases[] = {
      {"SELECT CCur([Unit \"Price\"] * 1.1) FROM Products",
       "SELECT \"tarnwick_access\".ccur(\"Unit \"\"Price\"\"\" * 1.1) AS \"Expr1000\" FROM \"Products\""},
      {"SELECT CLng(x / 2), cint(x) FROM t",
       "SELECT \"tarnwick_access\".clng(CAST(\"x\" AS double precision) / 2) AS \"Expr1000\", \"tarnwick_access\".cint(\"x\") "
       "AS \"Expr1001\" FROM \"t\""},
      {"SELECT a FROM t WHERE IsNull(b) OR Not IsNull(c)", "SELECT \"a\" FROM \"t\" WHERE (\"b\" IS NULL) OR NOT (\"c\" IS NULL)"},
  };
  for (const auto& c : cases) {
    const auto r = translate_query(c.access, case_names());
    EXPECT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.sql, c.pg) << c.access;
  }
  EXPECT_FALSE(translate_query("SELECT CCur(a, b) FROM t").ok);
}

// Access's arithmetic and names where PostgreSQL's differ: / always gives a
// Double (a Decimal's excepted), \ and Mod round their operands half to even
// first, + joins texts (Null giving Null), unnamed items are Expr1000...,
// two-digit years fall in 1930-2029. Q is a query: its columns' types are
// not known.
TEST(PgTranslate, AccessArithmeticTextPlusExpressionNamesAndTwoDigitYears) {
  const std::unordered_map<std::string, std::string> names = {{"t", "T"}, {"q", "Q"}};
  const TableColumns columns = {{"t",
                                 {{"qty", "Qty"}, {"total", "Total"}, {"price", "Price"}, {"amount", "Amount"},
                                  {"ratio", "Ratio"}, {"name", "Name"}, {"city", "City"}, {"d", "D"},
                                  {"discount", "Discount"}}}};
  const ColumnTypes types = {{"t",
                              {{"qty", "LONG"}, {"total", "INTEGER"}, {"price", "CURRENCY"}, {"amount", "DECIMAL"},
                               {"ratio", "DOUBLE"}, {"name", "TEXT"}, {"city", "MEMO"}, {"d", "DATETIME"},
                               {"discount", "SINGLE"}}}};
  struct Case {
    const char* access;
    const char* pg;
  };
  const Case cases[] = {
      {"SELECT Qty / Total AS r, Qty / 2 / 3 AS s, Price / (Qty * 2) AS p, Ratio / 2 AS h, Amount / 3 AS dm, 1.5 / 2 AS l, "
       "Qty ^ 2 / 4 AS w FROM T",
       "SELECT CAST(\"Qty\" AS double precision) / \"Total\" AS \"r\", CAST(\"Qty\" AS double precision) / 2 / 3 AS \"s\", "
       "CAST(\"Price\" AS double precision) / (\"Qty\" * 2) AS \"p\", \"Ratio\" / 2 AS \"h\", \"Amount\" / 3 AS \"dm\", "
       "CAST(1.5 AS double precision) / 2 AS \"l\", \"Qty\" ^ 2 / 4 AS \"w\" FROM \"T\""},
      {"SELECT 7 \\ 2 AS a, Price \\ Qty AS b, Ratio Mod 3 AS c, -7.5 Mod Total AS d, (Qty + 1) \\ 2 * 3 AS e, Qty Mod Total * 2 AS f FROM T",
       "SELECT (7 / 2) AS \"a\", (\"tarnwick_access\".clng(\"Price\") / \"Qty\") AS \"b\", (\"tarnwick_access\".clng(\"Ratio\") "
       "% 3) AS \"c\", (\"tarnwick_access\".clng(- 7.5) % \"Total\") AS \"d\", ((\"Qty\" + 1) / (2 * 3)) AS \"e\", (\"Qty\" % (\"Total\" * 2)) AS \"f\" FROM \"T\""},
      // a Single with an Integer (a literal of its range) in Single, with a
      // Long in Double
      {"SELECT 1 - Discount AS d, Discount * Total AS x, Discount - Qty AS y, Discount + Discount AS z, "
       "Price * Qty * (1 - Discount) / 100 AS p FROM T",
       "SELECT CAST(1 - \"Discount\" AS real) AS \"d\", CAST(\"Discount\" * \"Total\" AS real) AS \"x\", \"Discount\" - "
       "\"Qty\" AS \"y\", \"Discount\" + \"Discount\" AS \"z\", CAST(\"Price\" * \"Qty\" * (CAST(1 - \"Discount\" AS "
       "real)) AS double precision) / 100 AS \"p\" FROM \"T\""},
      // texts: columns, literals, text functions; a query's column is taken
      // as text beside a text
      {"SELECT Name + \" \" + City AS full, Name + Null AS n, Qty + 1 AS q, Qty + Ratio AS u, UCase(Name) + Q.Label AS l, "
       "\"A\" + \"B\" AS ab, Name & City + \"!\" AS amp, Q.Label + Q.Other AS unknown, +\", \" + Name AS up, "
       "\"1\" + Qty AS one FROM T, Q",
       "SELECT ((\"Name\" || ' ') || \"City\") AS \"full\", (\"Name\" || NULL) AS \"n\", \"Qty\" + 1 AS \"q\", \"Qty\" + "
       "\"Ratio\" AS \"u\", (upper(\"Name\") || \"Q\".\"Label\") AS \"l\", ('A' || 'B') AS \"ab\", concat(\"Name\", (\"City\" "
       "|| '!')) AS \"amp\", \"Q\".\"Label\" + \"Q\".\"Other\" AS \"unknown\", (', ' || \"Name\") AS \"up\", '1' + "
       "\"Qty\" AS \"one\" FROM \"T\", \"Q\""},
      // Expr1000...: items with no alias that are not columns, in order, a
      // number an alias holds passed over; a FROM subquery's items too, not
      // those of a subquery in an expression
      {"SELECT Left(Name, 1), Left(City, 1), Name, T.City, T.*, Qty * 2 AS Expr1001, Count(*), Yes, "
       "(SELECT Max(Qty) FROM T) FROM T",
       "SELECT \"tarnwick_access\".vba_left(\"Name\", 1) AS \"Expr1000\", \"tarnwick_access\".vba_left(\"City\", 1) AS "
       "\"Expr1002\", \"Name\", \"T\".\"City\", \"T\".*, \"Qty\" * 2 AS \"Expr1001\", count(*) AS \"Expr1003\", TRUE AS "
       "\"Expr1004\", (SELECT max(\"Qty\") FROM \"T\") AS \"Expr1005\" FROM \"T\""},
      {"SELECT s.Expr1000 FROM (SELECT Sum(Qty) FROM T) AS s",
       "SELECT \"s\".\"Expr1000\" FROM (SELECT sum(\"Qty\") AS \"Expr1000\" FROM \"T\") AS \"s\""},
      // a UNION's columns are named by its first SELECT
      {"SELECT Name, 'a' FROM T UNION ALL SELECT City, 'b' FROM T",
       "SELECT \"Name\", 'a' AS \"Expr1000\" FROM \"T\" UNION ALL SELECT \"City\", 'b' FROM \"T\""},
      {"SELECT Name FROM T WHERE D >= #1/1/95# AND D < #12/31/29 10:00 PM# OR D = #2/29/00#",
       "SELECT \"Name\" FROM \"T\" WHERE \"D\" >= DATE '1995-01-01' AND \"D\" < TIMESTAMP '2029-12-31 22:00:00' OR \"D\" = "
       "DATE '2000-02-29'"},
  };
  for (const auto& c : cases) {
    const auto r = translate_query(c.access, names, {}, columns, types);
    EXPECT_TRUE(r.ok) << c.access << "\n" << r.reason;
    EXPECT_EQ(r.sql, c.pg) << c.access;
  }
}
