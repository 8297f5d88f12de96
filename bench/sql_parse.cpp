// Access SQL parsing speed: queries generated in the shapes the fixtures'
// saved queries have (joins nested in Access's parentheses, form references
// in PARAMETERS and conditions, aggregates with HAVING, crosstabs, unions,
// subqueries, action queries, function calls and #dates#), names and values
// varied, parsed one by one; then the column uses of every parsed tree.
//   bench_sql_parse [queries]   (default 100000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/sql/columns.hpp"
#include "tarnwick/sql/parser.hpp"

namespace as = tarnwick::access_sql;
using clock_type = std::chrono::steady_clock;

namespace {

std::string n(const char* stem, std::uint64_t k) { return stem + std::to_string(k); }

// The query of index i: one of the shapes, its names and values from i.
std::string make_query(std::uint64_t i) {
  const std::uint64_t h = i * 0x9E3779B97F4A7C15ull;
  const std::string t1 = n("Commandes", h % 37), t2 = n("Clients", (h >> 8) % 41), t3 = n("Produits", (h >> 16) % 29);
  const std::string a = n("Montant", (h >> 24) % 7), b = n("Code", (h >> 28) % 5), v = std::to_string(h % 1000);
  switch (i % 10) {
    case 0:
      return "SELECT DISTINCTROW [" + t1 + "].[Id], [" + t2 + "].[Nom], [" + t3 + "].[Libelle], [" + t1 + "].[" + a +
             "]\r\nFROM ([" + t2 + "] INNER JOIN [" + t1 + "] ON [" + t2 + "].[Id] = [" + t1 + "].[ClientId]) INNER JOIN [" +
             t3 + "] ON [" + t1 + "].[ProduitId] = [" + t3 + "].[Id]\r\nWHERE ((([" + t1 + "].[" + b +
             "])=[Forms]![frmChoix]![cbo" + b + "]))\r\nORDER BY [" + t2 + "].[Nom];\r\n";
    case 1:
      return "SELECT " + t2 + ".Ville, Count(" + t1 + ".Id) AS NbCommandes, Sum(" + t1 + "." + a + ") AS Total, Avg(" +
             t1 + "." + a + ") AS Moyenne\r\nFROM " + t2 + " LEFT JOIN " + t1 + " ON " + t2 + ".Id = " + t1 +
             ".ClientId\r\nGROUP BY " + t2 + ".Ville\r\nHAVING (((Sum(" + t1 + "." + a + "))>" + v + "));\r\n";
    case 2:
      return "PARAMETERS [Forms]![Sales by Year Dialog]![BeginningDate] DateTime, [Forms]![Sales by Year Dialog]![EndingDate] "
             "DateTime;\r\nSELECT " + t1 + ".DateCommande, " + t1 + ".Id, Format([DateCommande],\"yyyy\") AS Annee, " + t1 +
             "." + a + "\r\nFROM " + t1 + "\r\nWHERE (((" + t1 + ".DateCommande) Between [Forms]![Sales by Year Dialog]!"
             "[BeginningDate] And [Forms]![Sales by Year Dialog]![EndingDate]));\r\n";
    case 3:
      return "TRANSFORM Sum(CCur([" + t1 + "].[" + a + "]*[Quantite]*(1-[Remise])/100)*100) AS Ventes\r\nSELECT [" + t3 +
             "].[Libelle], " + t1 + ".ClientId\r\nFROM " + t3 + " INNER JOIN " + t1 + " ON " + t3 + ".Id = " + t1 +
             ".ProduitId\r\nWHERE (((" + t1 + ".DateCommande) Between #1/1/1997# And #12/31/1997#))\r\nGROUP BY [" + t3 +
             "].[Libelle], " + t1 + ".ClientId\r\nPIVOT \"T\" & DatePart(\"q\",[DateCommande],1,0) In (\"T1\",\"T2\",\"T3\",\"T4\");\r\n";
    case 4:
      return "SELECT " + t2 + ".Nom, " + t2 + ".Ville, \"Client\" AS Genre\r\nFROM " + t2 + "\r\nUNION ALL SELECT " + t3 +
             ".Fournisseur, " + t3 + ".Ville, \"Fournisseur\"\r\nFROM " + t3 + "\r\nORDER BY Ville, Nom;\r\n";
    case 5:
      return "SELECT TOP 10 " + t3 + ".Libelle AS Produit, " + t3 + ".PrixUnitaire\r\nFROM " + t3 + "\r\nWHERE " + t3 +
             ".PrixUnitaire > (SELECT Avg(PrixUnitaire) FROM " + t3 + ") AND " + t3 + ".Id NOT IN (SELECT ProduitId FROM " +
             t1 + " WHERE " + b + " Like \"A*\")\r\nORDER BY " + t3 + ".PrixUnitaire DESC;\r\n";
    case 6:
      return "UPDATE " + t2 + " INNER JOIN " + t1 + " ON " + t2 + ".Id = " + t1 + ".ClientId SET " + t1 + "." + a + " = Nz([" +
             t1 + "].[" + a + "],0)*1.1, " + t2 + ".MisAJour = Now()\r\nWHERE " + t1 + "." + b + " Is Null OR " + t1 + "." +
             b + " = '" + v + "';\r\n";
    case 7:
      return "INSERT INTO " + n("Archive", h % 13) + " ( Id, ClientId, " + a + ", DateCommande )\r\nSELECT " + t1 + ".Id, " +
             t1 + ".ClientId, " + t1 + "." + a + ", " + t1 + ".DateCommande\r\nFROM " + t1 + "\r\nWHERE " + t1 +
             ".DateCommande < DateAdd(\"yyyy\",-2,Date());\r\n";
    case 8:
      return "DELETE " + t1 + ".* FROM " + t1 + " WHERE ((" + t1 + ".Statut)=\"annulee\") AND ((" + t1 +
             ".DateCommande)<#" + std::to_string(1 + h % 12) + "/1/2005#);\r\n";
    default:
      return "SELECT IIf(IsNull([" + t2 + "].[Societe]),[" + t2 + "].[Nom] & \" \" & [" + t2 + "].[Prenom],[" + t2 +
             "].[Societe]) AS Libelle, DLookUp(\"[Taux]\",\"Parametres\",\"[Code]='" + v + "'\") AS Taux, [" + t2 +
             "].* \r\nFROM [" + t2 + "] WHERE [" + t2 + "].[Id] In (" + v + ", " + std::to_string(h % 97) + ", 3) WITH OWNERACCESS OPTION;\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: bench_sql_parse [queries]\n");
    return 2;
  }
  std::vector<std::string> queries;
  queries.reserve(static_cast<size_t>(count));
  size_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    queries.push_back(make_query(static_cast<std::uint64_t>(i)));
    bytes += queries.back().size();
  }
  std::vector<as::ParseResult> trees;
  trees.reserve(queries.size());
  auto t0 = clock_type::now();
  for (const auto& q : queries) trees.push_back(as::parse(q));
  const double parse_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  size_t failed = 0;
  for (size_t i = 0; i < trees.size(); ++i)
    if (!trees[i].ok) {
      if (failed++ == 0) std::fprintf(stderr, "refused: %s\n%s\n", as::describe(trees[i].error, queries[i]).c_str(), queries[i].c_str());
    }
  const as::ColumnLookup unknown = [](const std::string&, const std::string&) -> std::optional<bool> { return std::nullopt; };
  t0 = clock_type::now();
  size_t uses = 0;
  for (const auto& r : trees)
    if (r.ok) uses += as::column_uses(r.statement, unknown).size();
  const double uses_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("queries: %ld (%.1f MB of SQL), refused: %zu\n", count, bytes / 1e6, failed);
  std::printf("parse: %.3f s -> %.0f queries/s, %.1f MB/s\n", parse_s, count / parse_s, bytes / 1e6 / parse_s);
  std::printf("column uses: %zu in %.3f s -> %.0f queries/s\n", uses, uses_s, count / uses_s);
  return failed ? 1 : 0;
}
