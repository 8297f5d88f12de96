// The workbook's sheet of columns and their users, read back with openpyxl.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "lineage/project_fixture.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using tarnwick::testing::TempProject;

namespace {

nlohmann::json read_back(const std::filesystem::path& file) {
  std::string cmd = "/usr/bin/python3 " TARNWICK_SOURCE_DIR "/tests/export_office/read_xlsx.py '" + file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return nlohmann::json::parse(out);
}

const nlohmann::json* sheet(const nlohmann::json& book, const std::string& name) {
  for (const auto& s : book)
    if (s["name"] == name) return &s;
  return nullptr;
}

void use(TempProject& p, std::int64_t object, std::optional<std::string> column, std::optional<std::string> table,
         const std::string& source_column, const std::string& role) {
  auto db = p.open();
  auto st = db.prepare(
      "INSERT INTO column_io (object_id, column_name, source_object, source_column, role) VALUES (?, ?, ?, ?, ?)");
  st.bind(1, object).bind(2, column).bind(3, table).bind(4, source_column).bind(5, role);
  st.run();
}

}  // namespace

// A front end linked to its back end's Clients, with a query reading it
// through the link, a form reading it by star, a back-end query filtering,
// grouping and writing it, and a column nobody reads or only writes.
TEST(XlsxColumnUses, EachColumnListsItsUsersByRoleThroughLinksAndStars) {
  TempProject p;
  const auto back = p.source("Dorsal");
  const auto front = p.source("Frontal");
  const auto clients = p.object(back, "table", "Clients");
  for (const char* c : {"Id", "Nom", "Ville", "Note", "Créé"})
    p.object(back, "column", c, std::string(R"({"type": "TEXT"})"), std::nullopt, clients);
  const auto vide = p.table(back, "Vide", {"X"});
  (void)vide;
  const auto link = p.object(front, "table", "tClients",
                             R"({"link_type": "linked_accdb", "linked": true, "source_db": "C:\\data\\Dorsal.accdb",
                                 "source_table": "Clients"})");
  p.object(front, "column", "Id", std::nullopt, std::nullopt, link);
  const auto q_front = p.object(front, "query", "qListe");
  const auto frm = p.object(back, "form", "frmClients");
  const auto q_back = p.object(back, "query", "qStats");
  const auto q_maj = p.object(back, "query", "qMaj");
  storage::migrate_twproj(p.path(), *std::make_unique<NullConsole>());
  use(p, q_front, "Nom", "tClients", "Nom", "output");     // through the front end's link
  use(p, q_front, std::nullopt, "[tClients]", "ID", "join");  // brackets and case as Access allows them
  use(p, frm, std::nullopt, "Clients", "*", "output");     // every column
  use(p, q_back, std::nullopt, "clients", "Ville", "filter");
  use(p, q_back, std::nullopt, "Clients", "Ville", "group");
  use(p, q_back, std::nullopt, "Clients", "Ville", "order");
  use(p, q_maj, "Note", "Clients", "Note", "update");
  use(p, q_maj, "Créé", "Ailleurs", "Créé", "insert");      // another table: not Clients' column
  use(p, q_back, "Expr1", std::nullopt, "Nom", "output");  // source unknown: no row names it

  auto stats = reports::export_xlsx(p.path(), p.dir() / "out", false, *std::make_unique<NullConsole>());
  ASSERT_TRUE(stats.file_path);
  const auto book = read_back(*stats.file_path);
  const nlohmann::json* s = sheet(book, "Colonnes et usages");
  ASSERT_TRUE(s);
  // The linked table's own column is not listed: its users are the back end's.
  EXPECT_EQ((*s)["rows"], nlohmann::json::parse(R"J([
      ["Base", "Table", "Colonne", "Type", "Sortie", "Filtre", "Jointure", "Regroupement", "Tri", "Écriture",
       "Lecteurs", "Statut"],
      ["Dorsal", "Clients", "Id", "TEXT", "frmClients", "", "qListe (Frontal)", "", "", "", 2, "lue"],
      ["Dorsal", "Clients", "Nom", "TEXT", "frmClients, qListe (Frontal)", "", "", "", "", "", 2, "lue"],
      ["Dorsal", "Clients", "Ville", "TEXT", "frmClients", "qStats", "", "qStats", "qStats", "", 2, "lue"],
      ["Dorsal", "Clients", "Note", "TEXT", "frmClients", "", "", "", "", "qMaj", 1, "lue"],
      ["Dorsal", "Clients", "Créé", "TEXT", "frmClients", "", "", "", "", "", 1, "lue"],
      ["Dorsal", "Vide", "X", "", "", "", "", "", "", "", 0, "non lue"]])J"));
  // Counts are numbers; an unread column's row is filled; the header row is
  // printed on every page.
  EXPECT_EQ((*s)["formats"][1][10], "#,##0");
  EXPECT_EQ((*s)["styles"][6][0]["fill"], "FFFFF2CC");
  EXPECT_EQ((*s)["styles"][1][0]["fill"], nullptr);
  EXPECT_EQ((*s)["print"][4], "$1:$1");
}

TEST(XlsxColumnUses, WrittenOnlyColumnIsMarkedAndNoLineageMeansNoSheet) {
  TempProject p;
  const auto base = p.source("Base");
  const auto t = p.table(base, "Journal", {"Quand", "Quoi"});
  (void)t;
  const auto q = p.object(base, "query", "qAjout");
  storage::migrate_twproj(p.path(), *std::make_unique<NullConsole>());
  {
    auto stats = reports::export_xlsx(p.path(), p.dir() / "a", false, *std::make_unique<NullConsole>());
    EXPECT_EQ(sheet(read_back(*stats.file_path), "Colonnes et usages"), nullptr);  // lineage never ran
  }
  use(p, q, "Quand", "Journal", "Quand", "insert");
  auto stats = reports::export_xlsx(p.path(), p.dir() / "b", false, *std::make_unique<NullConsole>());
  const auto book = read_back(*stats.file_path);
  const nlohmann::json* s = sheet(book, "Colonnes et usages");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["rows"][1], nlohmann::json::parse(R"(["Base", "Journal", "Quand", "", "", "", "", "", "", "qAjout", 0, "écrite, non lue"])"));
  EXPECT_EQ((*s)["rows"][2], nlohmann::json::parse(R"(["Base", "Journal", "Quoi", "", "", "", "", "", "", "", 0, "non lue"])"));
}
