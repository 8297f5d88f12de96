// Column-level lineage on a project: queries on queries, a form's SQL record
// source and bound controls, a report over a query; the table is replaced on
// each run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/analysis/detectors.hpp"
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

// The row sources of list and combo boxes: SQL is read like a query, a
// table or query name reads all its columns; a value list reads no data. Each read table is an input of the form's lineage, so a table
// only a combo box reads is no orphan.
TEST(ColumnLineage, RowSourcesOfListAndComboBoxes) {
  testing::TempProject p;
  const auto src = p.source("Ventes");
  p.table(src, "Commandes", {"ID", "Client", "Pays"});
  p.table(src, "Clients", {"ID", "Nom", "Actif"});
  p.table(src, "Pays", {"Code", "Libelle"});
  p.table(src, "Rien", {"X"});
  p.object(src, "form", "fCommandes", R"({"record_source": "Commandes", "controls_count": 3})",
           R"j([{"name": "cboClient", "type": 111, "source": "Client", "row_source": "SELECT ID, Nom FROM Clients WHERE Actif ORDER BY Nom;", "row_source_type": "Table/Query"},)j"
           R"j( {"name": "lstPays", "type": 110, "source": "Pays", "row_source": "Pays", "row_source_type": ""},)j"
           R"j( {"name": "cboEtat", "type": 111, "source": "", "row_source": "Rien;Ouvert", "row_source_type": "Value List"}])j");

  NullConsole quiet;
  lineage::detect_all(p.path(), false, false, quiet);
  EXPECT_EQ(column_rows(p), (std::vector<std::string>{
                                "fCommandes: cboClient <- Clients.ID output",
                                "fCommandes: cboClient <- Clients.Nom output",
                                "fCommandes:  <- Clients.Actif filter",
                                "fCommandes:  <- Clients.Nom order",
                                "fCommandes: lstPays <- Pays.* output",
                                "fCommandes: cboClient <- Commandes.Client output",
                                "fCommandes: lstPays <- Commandes.Pays output",
                            }));
  auto db = p.open();
  std::vector<std::string> inputs;
  auto st = db.prepare("SELECT mechanism || ' ' || target || ' | ' || evidence FROM object_io ORDER BY id");
  while (st.step()) inputs.push_back(st.text(0));
  EXPECT_EQ(inputs, (std::vector<std::string>{
                        "user_form Commandes | Form 'fCommandes' RecordSource = Commandes",
                        "sql_read Clients | SELECT ID, Nom FROM Clients WHERE Actif ORDER BY Nom;",
                        "sql_read Pays | Control 'lstPays' RowSource = Pays",
                    }));
  std::vector<std::string> orphans;
  for (const auto& f : analysis::detect_orphan_objects(db)) orphans.push_back(f.object_name);
  EXPECT_EQ(orphans, (std::vector<std::string>{"Rien", "fCommandes"}));  // nothing opens the form
}

}  // namespace
}  // namespace tarnwick
