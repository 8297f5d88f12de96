// Column-level lineage on a project: queries on queries, a form's SQL record
// source and bound controls, a report over a query; the table is replaced on
// each run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/lineage/detector.hpp"

namespace tarnwick {
namespace {

std::vector<std::string> column_rows(const testing::TempProject& p) {
  auto db = p.open();
  auto st = db.prepare(
      "SELECT o.name, ifnull(c.column_name, ''), ifnull(c.source_object, ''), c.source_column, c.role FROM column_io c "
      "JOIN objects o ON o.id = c.object_id ORDER BY c.id");
  std::vector<std::string> out;
  while (st.step())
    out.push_back(st.text(0) + ": " + st.text(1) + " <- " + st.text(2) + "." + st.text(3) + " " + st.text(4));
  return out;
}

TEST(ColumnLineage, QueriesOnQueriesFormsAndBoundControls) {
  testing::TempProject p;
  const auto src = p.source("Ventes");
  p.table(src, "Clients", {"ID", "Nom", "Ville"});
  p.table(src, "Commandes", {"ID", "Client", "Montant"});
  p.object(src, "query", "qTotaux",
           std::nullopt, "SELECT Client, Sum(Montant) AS Total FROM Commandes GROUP BY Client;");
  p.object(src, "query", "qGrands", std::nullopt,
           "SELECT Nom, Total FROM Clients INNER JOIN qTotaux ON Clients.ID = qTotaux.Client WHERE Total > 100;");
  p.object(src, "form", "fClients", R"({"record_source": "SELECT * FROM Clients WHERE Ville = 'Lyon'"})",
           R"([{"name": "txtNom", "type": 109, "source": "Nom"}, {"name": "lbl", "type": 100, "source": ""},)"
           R"( {"name": "txtAdr", "type": 109, "source": "=[Nom] & ', ' & [Ville]"}])");
  p.object(src, "report", "rGrands", R"({"record_source": "qGrands"})",
           R"([{"name": "txtTotal", "type": 109, "source": "Total"}])");
  p.object(src, "form", "fAbime", R"({"record_source": "Clients"})", "pas du JSON");

  NullConsole quiet;
  const auto stats = lineage::detect_all(p.path(), false, false, quiet);
  const std::vector<std::string> expected = {
      "qTotaux: Client <- Commandes.Client output",
      "qTotaux: Total <- Commandes.Montant output",
      "qTotaux:  <- Commandes.Client group",
      // Total and Client are known through qTotaux's output names.
      "qGrands: Nom <- Clients.Nom output",
      "qGrands: Total <- qTotaux.Total output",
      "qGrands:  <- Clients.ID join",
      "qGrands:  <- qTotaux.Client join",
      "qGrands:  <- qTotaux.Total filter",
      "fClients: * <- Clients.* output",
      "fClients:  <- Clients.Ville filter",
      "fClients: txtNom <- Clients.Nom output",
      "fClients: txtAdr <- Clients.Nom output",
      "fClients: txtAdr <- Clients.Ville output",
      "rGrands: txtTotal <- qGrands.Total output",
  };
  EXPECT_EQ(column_rows(p), expected);
  EXPECT_EQ(stats.column_rows, static_cast<std::int64_t>(expected.size()));
  // A second run replaces the rows rather than adding to them.
  lineage::detect_all(p.path(), false, false, quiet);
  EXPECT_EQ(column_rows(p), expected);
}

}  // namespace
}  // namespace tarnwick
