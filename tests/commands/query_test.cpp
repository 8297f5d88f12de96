#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "tarnwick/cli/query.hpp"

namespace tarnwick::testing {
namespace {

CommandRun query(const cli::Args& args) { return run_command(cli::query_command, args); }

TEST(CsvField, QuotesOnlyWhatRfc4180Requires) {
  const std::pair<std::string, std::string> cases[] = {
      {"simple", "simple"},         {"", ""},
      {"a,b", "\"a,b\""},           {"dit \"oui\"", "\"dit \"\"oui\"\"\""},
      {"l1\nl2", "\"l1\nl2\""},     {"cr\r", "\"cr\r\""},
      {"élève", "élève"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cli::csv_field(in), want) << in;
}

TEST(QueryCommand, PrintsAlignedTableCsvAndJson) {
  TempProject p;
  fill_sample(p);
  auto text = query({p.path(), "SELECT kind, name FROM objects WHERE kind IN ('query', 'form') ORDER BY id"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "kind  | name\n"
            "------+---------\n"
            "query | qClients\n"
            "form  | fClients\n"
            "(2 lignes)\n");

  auto csv = query({p.path(), "SELECT name, content, NULL AS vide FROM objects WHERE kind='form'", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "name,content,vide\r\n"
            "fClients,\"[{\"\"name\"\": \"\"txtNom\"\", \"\"type\"\": 109, \"\"source\"\": \"\"Nom\"\"}]\",\r\n");

  auto json = query({p.path(), "SELECT id, name, 0.5 AS r, NULL AS n FROM objects WHERE kind='table'", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const Json rows = parse_json(json.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Clients");
  EXPECT_EQ(rows[0]["r"], 0.5);
  EXPECT_TRUE(rows[0]["n"].is_null());

  auto limited = query({p.path(), "SELECT name FROM objects", "--max-rows", "1", "--json"});
  EXPECT_EQ(parse_json(limited.out).size(), 1u);
}

TEST(QueryCommand, NothingCanChangeTheProject) {
  TempProject p;
  fill_sample(p);
  const std::string before = file_bytes(p.path());
  const char* writes[] = {
      "DELETE FROM objects",
      "UPDATE objects SET name='x'",
      "DROP TABLE edges",
      "CREATE TABLE t (x)",
      "PRAGMA user_version = 7",
      "INSERT INTO sources (display_name) VALUES ('x') RETURNING id",
  };
  for (const char* sql : writes) {
    auto r = query({p.path(), sql});
    EXPECT_EQ(r.status, 3) << sql;
    EXPECT_EQ(r.err.rfind("ERREUR : ", 0), 0u) << r.err;
  }
  EXPECT_EQ(file_bytes(p.path()), before);
}

TEST(QueryCommand, ErrorsAndStatuses) {
  TempProject p;
  fill_sample(p);
  struct Case {
    cli::Args args;
    int status;
    std::string err;
  } cases[] = {
      {{p.path(), "SELEC 1"}, 3, "ERREUR : near \"SELEC\": syntax error\n"},
      {{p.path(), "SELECT * FROM absente"}, 3, "ERREUR : no such table: absente\n"},
      {{p.path(), "SELECT 1; SELECT 2"}, 2, "ERREUR : une seule instruction SQL a la fois\n"},
      {{p.path(), "  "}, 2, "ERREUR : requete SQL vide\n"},
      {{(p.dir() / "absent.twproj").string(), "SELECT 1"}, 2,
       "ERREUR : .twproj introuvable : " + (p.dir() / "absent.twproj").string() + "\n"},
      {{p.path(), "SELECT 1", "--output", p.path()}, 2, "ERREUR : le fichier de sortie est le projet lui-meme : " + p.path() + "\n"},
  };
  for (const auto& c : cases) {
    auto r = query(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  auto bad = query({p.path(), "SELECT 1", "--csv", "--json"});
  EXPECT_EQ(bad.status, 2);
  auto not_project = (p.dir() / "texte.twproj").string();
  { std::ofstream(not_project) << "pas une base"; }
  EXPECT_EQ(query({not_project, "SELECT 1"}).status, 2);
}

TEST(QueryCommand, OutputFileHoldsTheRows) {
  TempProject p;
  fill_sample(p);
  const std::string out = (p.dir() / "res.csv").string();
  auto r = query({p.path(), "SELECT name FROM objects WHERE kind='column' ORDER BY name", "--csv", "--output", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[query] 2 ligne(s) ecrite(s) dans " + out + "\n");
  EXPECT_EQ(file_bytes(out), "name\r\nId\r\nNom\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
