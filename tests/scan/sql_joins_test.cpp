// Join-condition extraction and the merge into implicit relations.
#include <gtest/gtest.h>

#include "tarnwick/parsing/sql_joins.hpp"

using namespace tarnwick;

namespace {

const std::set<std::string> kKnown{"Clients", "Commandes"};

std::vector<JoinPair> kept(const std::string& sql, const std::set<std::string>& known = kKnown) {
  std::vector<JoinPair> out;
  for (const auto& r : reconstruct_relations({{"Q", sql}}, known))
    out.push_back({r.from_table, r.from_column, r.to_table, r.to_column});
  return out;
}

struct KeptCase {
  const char* label;
  std::string sql;
  std::vector<JoinPair> expected;
};

class KeptPairs : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptPairs, KeepsOnlyConditionsBetweenKnownTables) {
  EXPECT_EQ(kept(GetParam().sql), GetParam().expected) << GetParam().sql;
}

const JoinPair kClientOrders{"Clients", "Id", "Commandes", "ClientId"};

INSTANTIATE_TEST_SUITE_P(
    Sql, KeptPairs,
    ::testing::Values(
        KeptCase{"plain", "SELECT * FROM Clients INNER JOIN Commandes ON (Clients.Id = Commandes.ClientId);",
                 {kClientOrders}},
        KeptCase{"brackets",
                 "SELECT [Clients].[Nom] FROM [Clients] INNER JOIN [Commandes] ON [Clients].[Id] = "
                 "[Commandes].[ClientId];",
                 {kClientOrders}},
        // Bare names hold no space: the left table is not swallowed into "Date FROM ... ON Clients".
        KeptCase{"unbracketed select list",
                 "SELECT Clients.Nom, Commandes.Date FROM Clients INNER JOIN Commandes ON Clients.Id = "
                 "Commandes.ClientId;",
                 {kClientOrders}},
        // Nor does the right column swallow the words after it, which would eat the next condition's table.
        KeptCase{"two bare conditions",
                 "SELECT * FROM Clients INNER JOIN Commandes ON Clients.Id = Commandes.ClientId AND "
                 "Clients.Pays = Commandes.Pays WHERE Clients.Id > 3",
                 {kClientOrders, {"Clients", "Pays", "Commandes", "Pays"}}},
        KeptCase{"nested joins as Access writes them",
                 "SELECT * FROM (Clients INNER JOIN Commandes ON Clients.Id = Commandes.ClientId) INNER JOIN X "
                 "ON Commandes.Id = X.CommandeId",
                 {kClientOrders}},
        KeptCase{"no join", "SELECT * FROM Clients, Commandes WHERE Clients.Id = Commandes.ClientId", {}},
        // The tree sees a join wherever the line breaks fall.
        KeptCase{"join after line break only", "SELECT * FROM Clients\nJOIN Commandes ON (Clients.Id = Commandes.ClientId)",
                 {kClientOrders}},
        // An alias stands for its table, also in a self join.
        KeptCase{"aliases",
                 "SELECT * FROM (Clients AS c INNER JOIN Commandes AS o ON c.Id = o.ClientId) INNER JOIN Clients AS "
                 "p ON c.Parent = p.Id",
                 {kClientOrders, {"Clients", "Parent", "Clients", "Id"}}},
        KeptCase{"joined UPDATE and a join in a subquery",
                 "UPDATE Clients INNER JOIN Commandes ON Clients.Id = Commandes.ClientId SET Clients.n = 1 WHERE "
                 "Clients.Pays IN (SELECT x.Pays FROM Commandes AS x INNER JOIN Clients ON x.Pays = Clients.Pays)",
                 {kClientOrders, {"Commandes", "Pays", "Clients", "Pays"}}},
        // Equalities in the ON that are not between two columns, or negated, are no relation.
        KeptCase{"not a column pair",
                 "SELECT * FROM Clients INNER JOIN Commandes ON Clients.Id = 3 AND NOT Clients.Id <> Commandes.x AND "
                 "Clients.Id = Commandes!ClientId",
                 {}},
        KeptCase{"not Access SQL", "SELECT * FROM Clients INNER JOIN Commandes ON (Clients.Id = Commandes.ClientId",
                 {}},
        KeptCase{"join in lower case, multi-line condition",
                 "select * from Clients inner join Commandes on (Clients . Id\n\t=\n Commandes.ClientId)",
                 {kClientOrders}},
        KeptCase{"table written in another case", "SELECT * FROM clients INNER JOIN Commandes ON (clients.Id = Commandes.ClientId)",
                 {}},
        KeptCase{"self join", "SELECT * FROM Clients INNER JOIN Clients AS P ON (Clients.Parent = Clients.Id)",
                 {{"Clients", "Parent", "Clients", "Id"}}},
        // A WHERE condition is not a join condition.
        KeptCase{"condition in a WHERE clause",
                 "SELECT * FROM Clients LEFT JOIN X ON (X.a = Y.b) WHERE (Commandes.ClientId = Clients.Id)",
                 {}},
        KeptCase{"empty", "", {}}),
    [](const auto& info) {
      std::string n = info.param.label;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ExtractJoins, CapturesAccentedBracketedNames) {
  auto pairs = extract_joins_from_sql(
      "SELECT * FROM [Détail commande] INNER JOIN Produits ON [Détail commande].[Réf produit] = Produits.[Réf]");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (JoinPair{"Détail commande", "Réf produit", "Produits", "Réf"}));
}

TEST(ExtractJoins, NamesOfAnyLetterAreWholeNames) {
  auto pairs = extract_joins_from_sql("SELECT * FROM [Évolution] INNER JOIN Œuvres ON ([Évolution].Id = Œuvres.Id)");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (JoinPair{"Évolution", "Id", "Œuvres", "Id"}));
  EXPECT_EQ(kept("SELECT * FROM A INNER JOIN B ON ([Évolution].Id = Clients.Id)", {"Évolution", "Clients"}),
            (std::vector<JoinPair>{{"Évolution", "Id", "Clients", "Id"}}));
}

TEST(ExtractJoins, FindsEveryConditionInTextOrder) {
  // The outer join's condition comes last in the text though it is the top of the tree.
  auto pairs = extract_joins_from_sql(
      "SELECT * FROM A INNER JOIN (B INNER JOIN (C INNER JOIN D ON C.c = D.d) ON B.b = C.c) ON (A.a=B.b) AND "
      "(A.e = D.e)");
  const std::vector<JoinPair> expected = {
      {"C", "c", "D", "d"}, {"B", "b", "C", "c"}, {"A", "a", "B", "b"}, {"A", "e", "D", "e"}};
  EXPECT_EQ(pairs, expected);
}

TEST(ExtractJoins, DamagedUtf8IsMatchedNotRefused) {
  auto pairs = extract_joins_from_sql("SELECT \xff FROM A INNER JOIN B ON (A.x = B.y)");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (JoinPair{"A", "x", "B", "y"}));
}

TEST(ReconstructRelations, MergesOccurrencesAndGrowsConfidence) {
  const std::string j = "SELECT * FROM Clients INNER JOIN Commandes ON ";
  std::vector<QueryEntry> queries{
      {"Q1", j + "(Clients.Id = Commandes.ClientId)"},
      {"", j + "[Clients].[ID] = [Commandes].[CLIENTID]"},  // same key, other letter case, unnamed query
      {"Q3", j + "(Clients.Id = Commandes.ClientId) AND (Clients.Id = Commandes.ClientId)"},
      {"Q4", j + "(Commandes.ClientId = Clients.Id)"},  // reverse direction: its own relation
      {"Q5", "SELECT * FROM Clients WHERE Clients.Id = Commandes.ClientId"},  // no JOIN
  };
  auto rels = reconstruct_relations(queries, kKnown);
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_EQ(rels[0].from_table, "Clients");
  EXPECT_EQ(rels[0].from_column, "Id");  // written as first seen
  EXPECT_EQ(rels[0].to_column, "ClientId");
  EXPECT_EQ(rels[0].occurrences, 4);
  EXPECT_EQ(rels[0].origin_queries, (std::vector<std::string>{"Q1", "?", "Q3", "Q3"}));
  EXPECT_EQ(rels[0].confidence, 0.95);
  EXPECT_EQ(rels[1].from_table, "Commandes");
  EXPECT_EQ(rels[1].occurrences, 1);
  EXPECT_EQ(rels[1].confidence, 0.8);
}

TEST(ReconstructRelations, ConfidenceByOccurrences) {
  const std::vector<std::pair<int, double>> table{{1, 0.8}, {2, 0.85}, {3, 0.9}, {4, 0.95}, {7, 0.95}};
  for (auto [n, expected] : table) {
    std::vector<QueryEntry> qs(n, {"Q", "SELECT * FROM Clients INNER JOIN Commandes ON (Clients.Id = Commandes.ClientId)"});
    auto rels = reconstruct_relations(qs, kKnown);
    ASSERT_EQ(rels.size(), 1u);
    EXPECT_EQ(rels[0].confidence, expected) << n << " occurrence(s)";  // exact, not 0.8500000000000001
  }
}

}  // namespace
