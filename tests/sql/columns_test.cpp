// Column-level reading of statements: what each column named feeds, where
// it comes from, and its role.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/columns.hpp"
#include "tarnwick/sql/parser.hpp"

namespace tarnwick::access_sql {
namespace {

// Tables and their columns; Q is a query whose output names are known.
ColumnLookup lookup() {
  static const std::map<std::string, std::set<std::string>> known = {
      {"clients", {"id", "nom", "ville"}}, {"commandes", {"id", "client", "montant", "date"}}, {"q", {"total"}}};
  return [](const std::string& table, const std::string& column) -> std::optional<bool> {
    auto it = known.find(to_lower_utf8(table));
    if (it == known.end()) return std::nullopt;
    return it->second.count(to_lower_utf8(column)) > 0;
  };
}

// One use per line: "column <- source.column role".
std::string uses(const std::string& sql) {
  const ParseResult r = parse(sql);
  if (!r.ok) return "refused: " + r.error.reason;
  std::ostringstream out;
  for (const auto& u : column_uses(r.statement, lookup()))
    out << u.column << " <- " << u.source_object << "." << u.source_column << " " << role_name(u.role) << "\n";
  return out.str();
}

struct Case {
  const char* label;
  const char* sql;
  const char* uses;
};

TEST(ColumnUses, TableOfStatements) {
  const Case cases[] = {
      {"aliases, unnamed expressions, bare names found in their own table, every clause",
       "SELECT c.nom, montant * 2, Sum(m.montant) AS total FROM Clients AS c INNER JOIN Commandes AS m ON c.id = "
       "m.client WHERE ville = 'Lyon' GROUP BY c.nom HAVING Sum(m.montant) > 0 ORDER BY nom",
       "nom <- Clients.nom output\nExpr1000 <- Commandes.montant output\ntotal <- Commandes.montant output\n"
       " <- Clients.id join\n <- Commandes.client join\n <- Clients.ville filter\n <- Clients.nom group\n"
       " <- Commandes.montant filter\n <- Clients.nom order\n"},
      {"a query read by another, a star, a parameter and a form reference",
       "PARAMETERS seuil Long; SELECT Q.total, Clients.* FROM Q, Clients WHERE total > seuil AND nom = "
       "[Forms]![F]![txtNom]",
       "total <- Q.total output\n* <- Clients.* output\n <- Q.total filter\n <- Clients.nom filter\n"},
      {"a subquery's columns play the role of the clause it stands in",
       "SELECT nom FROM Clients WHERE id IN (SELECT client FROM Commandes WHERE montant > 10)",
       "nom <- Clients.nom output\n <- Clients.id filter\n <- Commandes.client filter\n <- Commandes.montant filter\n"},
      {"a name no table has, when all are known, is no column (a prompt)", "SELECT [Saisir la ville] FROM Clients", ""},
      {"with a table of unknown columns it stays unplaced", "SELECT [Saisir la ville], x FROM Clients, Inconnue",
       "Saisir la ville <- .Saisir la ville output\nx <- .x output\n"},
      {"UPDATE in the joined form, with T!C",
       "UPDATE Clients INNER JOIN Commandes ON Clients.id = Commandes.client SET Clients.ville = "
       "[Commandes]![date] WHERE Commandes.montant > 0",
       " <- Clients.id join\n <- Commandes.client join\nville <- Clients.ville update\n"
       "ville <- Commandes.date output\n <- Commandes.montant filter\n"},
      {"INSERT with a column list maps the SELECT's items in order",
       "INSERT INTO Archive (qui, combien) SELECT nom, montant FROM Clients INNER JOIN Commandes ON Clients.id = "
       "Commandes.client",
       "qui <- Archive.qui insert\ncombien <- Archive.combien insert\nqui <- Clients.nom output\n"
       "combien <- Commandes.montant output\n <- Clients.id join\n <- Commandes.client join\n"},
      {"crosstab: the value, the row headings and the pivot",
       "TRANSFORM Sum(montant) AS s SELECT client FROM Commandes GROUP BY client PIVOT Format([date], 'yyyy')",
       "s <- Commandes.montant output\nclient <- Commandes.client output\n <- Commandes.client group\n"
       " <- Commandes.date group\n"},
      {"DELETE reads its filter", "DELETE * FROM Commandes WHERE montant < 0", " <- Commandes.montant filter\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(uses(c.sql), c.uses) << c.label;
}

TEST(ColumnUses, BoundControlOverItsRecordSource) {
  const ExpressionResult e = parse_expression("[nom] & ' (' & Clients.ville & ')'");
  ASSERT_TRUE(e.ok);
  const auto found = expression_uses(*e.expr, {"Clients"}, "txtNom", ColumnRole::Output, lookup());
  const std::vector<ColumnUse> expected = {{"txtNom", "Clients", "nom", ColumnRole::Output},
                                           {"txtNom", "Clients", "ville", ColumnRole::Output}};
  EXPECT_EQ(found, expected);
}

TEST(ColumnUses, OutputNamesAsAccessGivesThem) {
  const ParseResult r = parse("SELECT a, T.b, a + 1, c AS d, Count(*), * FROM T");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(output_names(r.statement), (std::vector<std::string>{"a", "b", "Expr1000", "d", "Expr1001", "*"}));
}

}  // namespace
}  // namespace tarnwick::access_sql
