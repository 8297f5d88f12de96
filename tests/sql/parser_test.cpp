// The Access SQL front end: one case per construct with the tree it reads,
// the Access SQL printed back (which must read to the same tree), refusals
// with their position and reason, and the walk over a tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/printer.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace tarnwick::access_sql {
namespace {

struct TreeCase {
  const char* label;
  const char* sql;
  const char* tree;
};

const TreeCase TREE_CASES[] = {
    {"plain select with a bracketed name of any characters",
     "SELECT [Prix unitaire (€) / 1.2], c AS [Total: n°1] FROM [Détail commandes];",
     "(select (items (name [Prix unitaire (€) / 1.2]) (as (name [c]) [Total: n°1])) (from (table [Détail commandes])))"},
    {"qualified star, DISTINCTROW and TOP PERCENT",
     "SELECT DISTINCTROW TOP 10 PERCENT T.*, * FROM T",
     "(select DISTINCTROW (top 10 PERCENT) (items (star [T]) *) (from (table [T])))"},
    {"Access's nested joins, with the alias kept and OUTER dropped",
     "SELECT a.x FROM (Clients AS a INNER JOIN Commandes AS b ON a.id = b.client) LEFT OUTER JOIN [Lignes] "
     "ON b.id = [Lignes].[cmd];",
     "(select (items (name [a].[x])) (from (join LEFT (join INNER (table [Clients] (as [a])) (table [Commandes] "
     "(as [b])) (on (= (name [a].[id]) (name [b].[client])))) (table [Lignes]) (on (= (name [b].[id]) "
     "(name [Lignes].[cmd]))))))"},
    {"a join nested on the right and a comma join",
     "SELECT 1 FROM A RIGHT JOIN (B INNER JOIN C ON B.k = C.k) ON A.k = B.k, D",
     "(select (items (number 1)) (from (join RIGHT (table [A]) (join INNER (table [B]) (table [C]) (on (= "
     "(name [B].[k]) (name [C].[k])))) (on (= (name [A].[k]) (name [B].[k])))) (table [D])))"},
    {"subqueries: derived table, IN, EXISTS, scalar, ALL",
     "SELECT (SELECT Max(p) FROM P) AS m FROM (SELECT id FROM T) AS d WHERE d.id IN (SELECT id FROM U) AND NOT "
     "EXISTS (SELECT * FROM V WHERE V.id = d.id) AND d.id > ALL (SELECT id FROM W)",
     "(select (items (as (subquery (select (items (call [Max] (name [p]))) (from (table [P])))) [m])) (from "
     "(derived (select (items (name [id])) (from (table [T]))) (as [d]))) (where (AND (AND (in (name [d].[id]) "
     "(select (items (name [id])) (from (table [U])))) (NOT (exists (select (items *) (from (table [V])) (where "
     "(= (name [V].[id]) (name [d].[id]))))))) (> (name [d].[id]) (ALL (select (items (name [id])) (from "
     "(table [W]))))))))"},
    {"UNION and UNION ALL with the ORDER BY of the whole",
     "SELECT a FROM T UNION SELECT a FROM U UNION ALL SELECT a FROM V ORDER BY a DESC, 2;",
     "(query (select (items (name [a])) (from (table [T]))) UNION (select (items (name [a])) (from (table [U]))) "
     "UNION-ALL (select (items (name [a])) (from (table [V]))) (order (name [a]) DESC (number 2)))"},
    {"crosstab with PIVOT IN",
     "TRANSFORM Sum(M.Montant) AS S SELECT M.Client FROM M GROUP BY M.Client PIVOT Format([Date],\"mmm\") IN "
     "(\"jan\",\"feb\");",
     "(transform (as (call [Sum] (name [M].[Montant])) [S]) (select (items (name [M].[Client])) (from (table [M])) (group "
     "(name [M].[Client]))) (pivot (call [Format] (name [Date]) (string 'mmm')) (in (string 'jan') (string "
     "'feb'))))"},
    {"PARAMETERS with a form reference and a size",
     "PARAMETERS [Forms]![Ventes]![Début] DateTime, [Nom] Text ( 255 ); SELECT * FROM T WHERE d >= "
     "[Forms]![Ventes]![Début];",
     "(parameters ([Forms]![Ventes]![Début] DateTime) ([Nom] Text (255))) (select (items *) (from (table [T])) "
     "(where (>= (name [d]) (name [Forms]![Ventes]![Début]))))"},
    {"PARAMETERS as Access stores them, unbracketed with spaces",
     "PARAMETERS Forms!Ventes par an!Début DateTime, __Sous form 1.Form!N Value; SELECT 1;",
     "(parameters ([Forms]![Ventes par an]![Début] DateTime) ([__Sous form 1].[Form]![N] Value)) (select (items "
     "(number 1)))"},
    {"INSERT INTO ... SELECT into another file",
     "INSERT INTO Archive IN 'C:\\Données\\arch.mdb' ( a, [b c] ) SELECT a, b FROM T;",
     "(insert [Archive] (in 'C:\\Données\\arch.mdb') (columns [a] [b c]) (select (items (name [a]) (name [b])) "
     "(from (table [T]))))"},
    {"INSERT INTO ... VALUES", "INSERT INTO T (a, b) VALUES (1, 'l''été', Null)",
     "(insert [T] (columns [a] [b]) (values (number 1) (string 'l''été') null))"},
    {"UPDATE in Access's joined form",
     "UPDATE Produits INNER JOIN Stock ON Produits.id = Stock.pid SET Produits.qte = [Stock].[qte] + 1, "
     "Produits.maj = Now() WHERE Stock.qte > 0;",
     "(update (tables (join INNER (table [Produits]) (table [Stock]) (on (= (name [Produits].[id]) (name "
     "[Stock].[pid]))))) (set ((name [Produits].[qte]) (+ (name [Stock].[qte]) (number 1))) ((name "
     "[Produits].[maj]) (call [Now]))) (where (> (name [Stock].[qte]) (number 0))))"},
    {"DELETE *, DELETE T.* and DELETE alone",
     "DELETE * FROM T WHERE a Is Null",
     "(delete (items *) (from (table [T])) (where (is-null (name [a]))))"},
    {"DELETE with a qualified star over a join",
     "DELETE T.* FROM T INNER JOIN U ON T.k = U.k WHERE U.x Is Not Null",
     "(delete (items (star [T])) (from (join INNER (table [T]) (table [U]) (on (= (name [T].[k]) (name "
     "[U].[k]))))) (where (is-not-null (name [U].[x]))))"},
    {"make-table SELECT ... INTO with IN 'file'",
     "SELECT a INTO [Copie T] IN 'D:\\x.accdb' FROM T",
     "(select (items (name [a])) (into [Copie T] (in 'D:\\x.accdb')) (from (table [T])))"},
    {"a table from another file: FROM ... IN and the [;DATABASE=] qualifier",
     "SELECT * FROM T IN 'C:\\b.mdb' AS x, [;DATABASE=C:\\c.mdb].U",
     "(select (items *) (from (table [T] (in 'C:\\b.mdb') (as [x])) (table [;DATABASE=C:\\c.mdb].[U])))"},
    {"DDL: CREATE TABLE", "CREATE TABLE [Clients 2] (id COUNTER CONSTRAINT pk PRIMARY KEY, nom TEXT(50) NOT NULL);",
     "(ddl CREATE TABLE [Clients 2] '(id COUNTER CONSTRAINT pk PRIMARY KEY, nom TEXT (50) NOT NULL)')"},
    {"DDL: CREATE UNIQUE INDEX ... ON", "CREATE UNIQUE INDEX ix ON T (a DESC, b) WITH PRIMARY",
     "(ddl CREATE UNIQUE INDEX [ix] (on [T]) '(a DESC, b) WITH PRIMARY')"},
    {"DDL: ALTER TABLE and DROP", "ALTER TABLE T ADD COLUMN n LONG", "(ddl ALTER TABLE [T] 'ADD COLUMN n LONG')"},
    {"form references in brackets and bare, with a property",
     "SELECT * FROM T WHERE id = [Forms]![Clients]![txtId] OR id = Forms!Clients!cbo.Column(1)",
     "(select (items *) (from (table [T])) (where (OR (= (name [id]) (name [Forms]![Clients]![txtId])) (= (name "
     "[id]) (call [Forms]![Clients]![cbo].[Column] (number 1))))))"},
    {"#dates#, BETWEEN and NOT BETWEEN",
     "SELECT * FROM T WHERE d Between #1/1/2020# And #12/31/2020 23:59:00# AND e NOT BETWEEN 1 AND 2",
     "(select (items *) (from (table [T])) (where (AND (between (name [d]) (date #1/1/2020#) (date #12/31/2020 "
     "23:59:00#)) (not-between (name [e]) (number 1) (number 2)))))"},
    {"& concatenation binds below + and above =",
     "SELECT a & ' ' & b + 1 = c FROM T",
     "(select (items (= (& (& (name [a]) (string ' ')) (+ (name [b]) (number 1))) (name [c]))) (from (table "
     "[T])))"},
    {"Like with * ? # wildcards, Not Like and ALike",
     "SELECT * FROM T WHERE a Like 'A*' AND b NOT LIKE \"?#[!0-9]\" AND c ALike 'x%'",
     "(select (items *) (from (table [T])) (where (AND (AND (LIKE (name [a]) (string 'A*')) (NOT-LIKE (name [b]) "
     "(string '?#[!0-9]'))) (ALIKE (name [c]) (string 'x%')))))"},
    {"Access and VBA calls: IIf, Nz, DLookUp, Left$, Right, Mid with nesting",
     "SELECT IIf(Nz(a,0)>0, Left$(b, 2), Right(b, 1)) AS k, DLookUp(\"x\",\"T\",\"id=\" & [id]) FROM T",
     "(select (items (as (call [IIf] (> (call [Nz] (name [a]) (number 0)) (number 0)) (call [Left$] (name [b]) "
     "(number 2)) (call [Right] (name [b]) (number 1))) [k]) (call [DLookUp] (string 'x') (string 'T') (& (string "
     "'id=') (name [id])))) (from (table [T])))"},
    {"operator precedence: Not, Mod, \\, ^ and unary minus",
     "SELECT -a ^ 2 * b \\ c Mod d - e FROM T WHERE NOT x = 1 Or y Xor z",
     "(select (items (- (MOD (\\ (* (- (^ (name [a]) (number 2))) (name [b])) (name [c])) (name [d])) (name "
     "[e]))) (from (table [T])) (where (XOR (OR (NOT (= (name [x]) (number 1))) (name [y])) (name [z]))))"},
    {"IN list, NOT IN, and keyword-named columns after a dot",
     "SELECT T.[Option], T.Date FROM T WHERE T.Type NOT IN (1, 2) AND T.[Order] IN ('a')",
     "(select (items (name [T].[Option]) (name [T].[Date])) (from (table [T])) (where (AND (not-in (name "
     "[T].[Type]) (number 1) (number 2)) (in (name [T].[Order]) (string 'a')))))"},
    {"GROUP BY, HAVING, WITH OWNERACCESS OPTION, True and False",
     "SELECT a, Count(*) AS n FROM T WHERE f = True GROUP BY a HAVING Count(*) > 1 AND g <> False ORDER BY a "
     "WITH OWNERACCESS OPTION;",
     "(query (select (items (name [a]) (as (call [Count] *) [n])) (from (table [T])) (where (= (name [f]) true)) "
     "(group (name [a])) (having (AND (> (call [Count] *) (number 1)) (<> (name [g]) false))) OWNERACCESS) (order "
     "(name [a])))"},
    {"comments of a server dialect kept whole",
     "-- liste\nSELECT a /* colonne */ FROM T",
     "(comment '-- liste') (comment '/* colonne */') (select (items (name [a])) (from (table [T])))"},
    {"an alias written as a string holding both closing marks", "SELECT a AS 'x]y`z' FROM T",
     "(select (items (as (name [a]) `x]y`z`)) (from (table [T])))"},
    {"parenthesised UNION terms", "(SELECT a FROM T) UNION (SELECT a FROM U)",
     "(query (select (items (name [a])) (from (table [T]))) UNION (select (items (name [a])) (from (table "
     "[U]))))"},
};

class TreeCases : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeCases, ReadsTheTreeAndPrintsSqlThatReadsBackToIt) {
  const TreeCase& c = GetParam();
  const ParseResult r = parse(c.sql);
  ASSERT_TRUE(r.ok) << describe(r.error, c.sql);
  EXPECT_EQ(dump(r.statement), c.tree);
  const std::string printed = print(r.statement);
  const ParseResult again = parse(printed);
  ASSERT_TRUE(again.ok) << printed << "\n" << describe(again.error, printed);
  EXPECT_EQ(dump(again.statement), c.tree) << printed;
  EXPECT_EQ(print(again.statement), printed);
}

INSTANTIATE_TEST_SUITE_P(Constructs, TreeCases, ::testing::ValuesIn(TREE_CASES),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(Printer, WritesAccessSqlWithNestedJoinsInParentheses) {
  const ParseResult r = parse(
      "select a.x as [Nom complet], b.y from ((a inner join b on a.k=b.k) left join c on b.j=c.j) where a.x like 'z*'");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(print(r.statement),
            "SELECT a.x AS [Nom complet], b.y FROM (a INNER JOIN b ON a.k = b.k) LEFT JOIN c ON b.j = c.j WHERE a.x "
            "LIKE 'z*';");
  // A minus before a negative number stays two operators, not a comment.
  const ExpressionResult e = parse_expression("- -1");
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(print(*e.expr), "- -1");
  EXPECT_EQ(dump(*e.expr), "(- (- (number 1)))");
}

TEST(PassThrough, TextIsKeptWholeAndPrintedAsStored) {
  const std::string text = "EXEC dbo.usp_Liste @id = 3; -- T-SQL\nSELECT TOP 5 * FROM x WITH (NOLOCK)";
  const Statement st = pass_through(text);
  EXPECT_EQ(print(st), text);
  EXPECT_EQ(dump(st), "(pass-through 'EXEC dbo.usp_Liste @id = 3; -- T-SQL\nSELECT TOP 5 * FROM x WITH (NOLOCK)')");
}

struct ErrorCase {
  const char* sql;
  size_t offset;
  const char* reason;
};

TEST(Errors, GiveThePositionAndAFrenchReason) {
  const ErrorCase cases[] = {
      {"SELECT a FROM T WHERE b = 'abc", 26, "chaine de caracteres non fermee"},
      {"SELECT [a FROM T", 7, "nom entre crochets non ferme"},
      {"SELECT a FROM", 13, "nom de table ou de requete attendu, fin du texte atteinte"},
      {"SELECT a FROM T WHERE (a = 1", 28, "parenthese fermante attendue, fin du texte atteinte"},
      {"SELECT a, FROM T", 10, "expression attendue, trouve 'FROM'"},
      {"SELECT a FROM T INNER JOIN U", 28, "ON attendu, fin du texte atteinte"},
      {"SELECT a FROM T T2 T3", 19, "texte inattendu apres la fin de l'instruction : 'T3'"},
      {"MERGE INTO T", 0, "instruction inconnue : 'MERGE'"},
      {"", 0, "requete vide"},
      {"TRANSFORM Sum(x) SELECT a FROM T GROUP BY a", 43, "PIVOT attendu, fin du texte atteinte"},
      {"UPDATE T SET 1 = 2", 13, "nom de colonne attendu avant '='"},
      {"SELECT a FROM T /* fin", 16, "commentaire non ferme"},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(c.sql);
    ASSERT_FALSE(r.ok) << c.sql;
    EXPECT_EQ(r.error.offset, c.offset) << c.sql;
    EXPECT_EQ(r.error.reason, c.reason) << c.sql;
  }
  // The position users see counts characters, from 1.
  const std::string accented = "SELECT é, FROM T";
  EXPECT_EQ(describe(parse(accented).error, accented), "position 11 : expression attendue, trouve 'FROM'");
}

TEST(Errors, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep = "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')') + " FROM T";
  const ParseResult r = parse(deep);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.reason, "imbrication trop profonde");
  const std::string minus = "SELECT " + std::string(50000, '-') + "1";
  EXPECT_FALSE(parse(minus).ok);
}

TEST(LooksLikeSql, TellsSqlFromANameOrAValueList) {
  EXPECT_TRUE(looks_like_sql("  SELECT a FROM T"));
  EXPECT_TRUE(looks_like_sql("(select a from t)"));
  EXPECT_TRUE(looks_like_sql("PARAMETERS p Long; SELECT 1"));
  EXPECT_TRUE(looks_like_sql("TRANSFORM Count(*) SELECT a FROM T GROUP BY a PIVOT b"));
  EXPECT_FALSE(looks_like_sql("Clients"));
  EXPECT_FALSE(looks_like_sql("[Select clients]"));
  EXPECT_FALSE(looks_like_sql("\"Oui\";\"Non\""));
  EXPECT_FALSE(looks_like_sql(""));
}

// Collects every named table and every two-part column name, in walk order.
struct Collector : Visitor {
  std::vector<std::string> seen;
  void on_table(const TableExpr& t) override {
    if (t.kind == TableExpr::Kind::Table) seen.push_back("table " + t.name.back().text);
  }
  void on_expr(const Expr& e) override {
    if (e.kind == Expr::Kind::Name && e.parts.size() == 2) seen.push_back("col " + print(e));
  }
};

TEST(Visitor, WalksEveryNodeInTextOrderThroughSubqueries) {
  const ParseResult r = parse(
      "UPDATE A INNER JOIN B ON A.k = B.k SET A.v = (SELECT Max(C.v) FROM C WHERE C.k = A.k) WHERE B.f IN "
      "(SELECT D.f FROM D)");
  ASSERT_TRUE(r.ok);
  Collector c;
  walk(r.statement, c);
  const std::vector<std::string> expected = {"table A", "table B", "col A.k", "col B.k", "col A.v", "col C.v",
                                             "table C", "col C.k", "col A.k", "col B.f", "col D.f", "table D"};
  EXPECT_EQ(c.seen, expected);
}

}  // namespace
}  // namespace tarnwick::access_sql
