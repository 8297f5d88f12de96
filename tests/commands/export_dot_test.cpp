#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/support.hpp"
#include "tarnwick/cli/export_dot.hpp"

namespace tarnwick::testing {
namespace {

CommandRun export_dot(const cli::Args& args) { return run_command(cli::export_dot_command, args); }

TEST(DotQuote, EscapesWhatDotWouldReadOtherwise) {
  const std::pair<std::string, std::string> cases[] = {
      {"Clients", "\"Clients\""},
      {"dit \"oui\"", "\"dit \\\"oui\\\"\""},
      {"C:\\Data\\", "\"C:\\\\Data\\\\\""},
      {"{a} [b]; c -> d", "\"{a} [b]; c -> d\""},
      {"l1\r\nl2\tx", "\"l1\\nl2 x\""},
      {"Référence élève", "\"Référence élève\""},
      {std::string("bad\xFF"), "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cli::dot_quote(in), want) << in;
}

bool dot_renders(const std::string& path) {
  if (std::system("command -v dot >/dev/null 2>&1") != 0) return true;  // checked by the end-to-end tests
  const std::string cmd = "dot -Tsvg '" + path + "' -o '" + path + ".svg' 2>'" + path + ".err'";
  return std::system(cmd.c_str()) == 0 && file_bytes(path + ".err").empty();
}

TEST(ExportDot, ClustersEdgesLineageAndHostileNames) {
  TempProject p;
  fill_sample(p);
  const auto src = p.source("Autre \"base\" {x}");
  const auto t = p.table(src, "Table \\ \"quotes\" {braces} é", {});
  const auto q = p.object(src, "query", "q\"1\"\\", std::nullopt, "SELECT 1");
  p.edge(q, t, "joins_on");
  {
    auto db = p.open();
    db.exec("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (" + std::to_string(q) +
            ", 'output', 'file_export_text', 'C:\\sortie\\\"x\".csv')");
  }
  const std::string out = (p.dir() / "g.dot").string();
  auto r = export_dot({p.path(), "--output", out, "--lineage"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dot = file_bytes(out);
  EXPECT_NE(dot.find("subgraph \"cluster_s1\""), std::string::npos);
  EXPECT_NE(dot.find("label=\"Autre \\\"base\\\" {x}\""), std::string::npos);
  EXPECT_NE(dot.find("label=\"joins_on (1.0)\""), std::string::npos);
  EXPECT_NE(dot.find("label=\"uses_table (1.0)\""), std::string::npos);
  EXPECT_NE(dot.find("shape=note"), std::string::npos);        // the file target
  EXPECT_NE(dot.find("label=\"user_form\""), std::string::npos);  // form -> Clients, same source
  EXPECT_EQ(dot.find("\"Id\""), std::string::npos);             // columns are not drawn by default
  EXPECT_EQ(r.out, "[export] DOT ecrit : " + out + " (7 noeuds, 4 liens)\n");
  EXPECT_TRUE(dot_renders(out));
}

TEST(ExportDot, SourceAndKindsFilterAndErrors) {
  TempProject p;
  fill_sample(p);
  p.source("Autre");
  const std::string out = (p.dir() / "g.dot").string();
  auto r = export_dot({p.path(), "--output", out, "--source", "Ventes", "--kinds", "table, column"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dot = file_bytes(out);
  EXPECT_NE(dot.find("label=\"Nom\""), std::string::npos);
  EXPECT_EQ(dot.find("qClients"), std::string::npos);
  EXPECT_EQ(dot.find("cluster_s2"), std::string::npos);

  EXPECT_EQ(export_dot({p.path(), "--kinds", "table,vue"}).status, 2);
  EXPECT_EQ(export_dot({p.path(), "--source", "Inconnue"}).status, 2);
  EXPECT_EQ(export_dot({(p.dir() / "absent.twproj").string()}).status, 2);
  EXPECT_EQ(export_dot({p.path(), "--bizarre"}).status, 2);
}

}  // namespace
}  // namespace tarnwick::testing
