#include <gtest/gtest.h>

#include <filesystem>

#include "commands/support.hpp"
#include "tarnwick/cli/export_json.hpp"
#include "tarnwick/common/json_text.hpp"

namespace tarnwick::testing {
namespace {

CommandRun export_json(const cli::Args& args) { return run_command(cli::export_json_command, args); }

TEST(ExportJson, EveryRowOfEveryTableWithJsonColumnsEmbedded) {
  TempProject p;
  fill_sample(p);
  const std::string before = file_bytes(p.path());
  for (bool pretty : {false, true}) {
    cli::Args args{p.path()};
    if (pretty) args.push_back("--pretty");
    auto r = export_json(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = std::filesystem::path(p.path()).replace_extension(".json").string();
    EXPECT_EQ(r.out, "[export] JSON ecrit : " + out + " (6 objets)\n");
    const Json doc = parse_json(file_bytes(out));
    EXPECT_EQ(doc["format"], "tarnwick-project");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["project"]["name"], "Test");
    for (const char* table : cli::EXPORT_JSON_TABLES) {
      ASSERT_TRUE(doc.contains(table)) << table;
      EXPECT_EQ(static_cast<std::int64_t>(doc[table].size()), p.count(std::string("SELECT count(*) FROM ") + table)) << table;
    }
    for (const auto& o : doc["objects"]) {
      const std::string kind = o["kind"];
      if (kind == "table" || kind == "form" || kind == "module") EXPECT_TRUE(o["properties"].is_object()) << kind;
      if (kind == "form") EXPECT_EQ(o["content"][0]["name"], "txtNom");
      if (kind == "query") EXPECT_EQ(o["content"], "SELECT * FROM Clients;");
    }
    EXPECT_EQ(doc["object_io"][0]["mechanism"], "user_form");
    EXPECT_EQ(doc["findings"][0]["title"], "Table orpheline");
  }
  EXPECT_EQ(file_bytes(p.path()), before);
}

TEST(ExportJson, ColumnLineageRowsWithTheirValues) {
  TempProject p;
  fill_sample(p);
  {
    auto db = p.open();
    db.exec("INSERT INTO column_io (object_id, column_name, source_object, source_column, role) VALUES "
            "(4, 'Nom', 'Clients', 'Nom', 'output'), (4, NULL, 'Clients', 'Id', 'filter')");
  }
  const std::string out = (p.dir() / "lignage.json").string();
  auto r = export_json({p.path(), "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json rows = parse_json(file_bytes(out))["column_io"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["object_id"], p.count("SELECT id FROM objects WHERE name = 'qClients'"));
  EXPECT_EQ(rows[0]["column_name"], "Nom");
  EXPECT_EQ(rows[0]["source_object"], "Clients");
  EXPECT_EQ(rows[0]["source_column"], "Nom");
  EXPECT_EQ(rows[0]["role"], "output");
  EXPECT_TRUE(rows[1]["column_name"].is_null());
  EXPECT_EQ(rows[1]["source_column"], "Id");
  EXPECT_EQ(rows[1]["role"], "filter");
}

TEST(ExportJson, TablesTheFileLacksAreLeftOutAndBadJsonStaysText) {
  TempProject p;  // never migrated, never analysed
  const auto src = p.source("Ventes");
  p.object(src, "table", "T", "{pas du json");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  p.object(src, "table", "U", deep);
  const std::string out = (p.dir() / "sortie.json").string();
  auto r = export_json({p.path(), "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = parse_json(file_bytes(out));
  for (const char* absent : {"processes", "object_io", "column_io", "findings", "process_analysis"}) EXPECT_FALSE(doc.contains(absent));
  EXPECT_TRUE(doc["edges"].empty());
  EXPECT_EQ(doc["objects"][0]["properties"], "{pas du json");
  EXPECT_EQ(doc["objects"][1]["properties"], deep);  // too deep to embed: kept as text
}

TEST(ExportJson, Errors) {
  TempProject p;
  EXPECT_EQ(export_json({(p.dir() / "absent.twproj").string()}).status, 2);
  EXPECT_EQ(export_json({p.path(), "--inconnue"}).status, 2);
  EXPECT_EQ(export_json({p.path(), "--output", p.path()}).status, 2);
  // An output folder that does not exist: failure during the work, nothing left behind.
  auto r = export_json({p.path(), "--output", (p.dir() / "pas_la" / "x.json").string()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("ERREUR : ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::testing
