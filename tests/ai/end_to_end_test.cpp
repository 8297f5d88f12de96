// The built program on a scanned real Access application against the local
// chat-completions server: enrich twice, then lineage with the synthesis;
// the synthesis without a key stops with status 4 after layer 1 is stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/chat_server.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ChatServer;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  ChildOptions o;
  o.argv = {TARNWICK_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  o.env.emplace_back("TARNWICK_NO_UPDATE_CHECK", "1");
  o.timeout_seconds = 300;
  ProgramRun r;
  const ChildOutcome outcome = run_child(o, [&](ChildStream s, std::string_view line) {
    (s == ChildStream::Stderr ? r.err : r.out).append(line).append("\n");
  });
  r.status = outcome.exited ? outcome.exit_code : -1;
  return r;
}

std::int64_t count(const std::string& db_path, const std::string& sql) {
  sql::Db db(db_path, false, true);
  auto st = db.prepare(sql);
  st.step();
  return st.int64(0);
}

TEST(AiEndToEnd, EnrichAndSynthesizeAScannedApplication) {
  const fs::path fixture = fs::path(TARNWICK_FIXTURES) / "apps" / "Reports.accdb";
  if (!fs::exists(fixture)) GTEST_SKIP() << "fixture absente : " << fixture;
  std::string tmpl = (fs::temp_directory_path() / "tw_ai_e2e_XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const fs::path dir = tmpl;
  fs::create_directories(dir / "bases");
  fs::copy_file(fixture, dir / "bases" / "Reports.accdb");
  const std::string project = (dir / "audit.twproj").string();
  const std::string empty_env = (dir / "vide.env").string();
  std::ofstream(empty_env) << "# rien\n";

  ASSERT_EQ(run({"scan", "--project", "Audit", "--input", (dir / "bases").string(), "--output", project}).status, 0);
  const std::int64_t classifiable =
      count(project, "SELECT COUNT(*) FROM objects WHERE kind IN ('table','query','form','report','module','macro')");
  ASSERT_GT(classifiable, 10);

  ChatServer server;
  const std::string key = "sk-e2e-VERY-SECRET";
  const std::vector<std::pair<std::string, std::string>> ai_env = {
      {"OPENAI_API_KEY", key}, {"OPENAI_BASE_URL", server.base_url()}, {"OPENAI_MODEL", "modele-test"}};

  const ProgramRun first = run({"enrich", project, "--env", empty_env}, ai_env);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("[enrich] " + std::to_string(classifiable) + " objets a classifier (batch=10, workers=4, "
                           "seuil auto-accept=90%)"),
            std::string::npos);
  EXPECT_NE(first.out.find("  - descriptions   : " + std::to_string(classifiable) + " inserees, 0 mises a jour, 0 deja presentes"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(count(project, "SELECT COUNT(*) FROM object_descriptions WHERE model = 'modele-test'"), classifiable);
  // The test server's rule: id % 3 == 0 accepted at 0.95, 1 pending at 0.6, 2 a discovered process at 0.91.
  EXPECT_EQ(count(project, "SELECT COUNT(*) FROM object_processes WHERE source = 'ai' AND "
                           "((object_id % 3 = 0 AND status = 'accepted') OR (object_id % 3 = 1 AND status = 'pending') "
                           "OR (object_id % 3 = 2 AND status = 'accepted'))"),
            classifiable);
  EXPECT_EQ(count(project, "SELECT COUNT(*) FROM processes WHERE name = 'Processus decouvert' AND "
                           "description = '(découvert par IA)' AND display_order = 10"),
            1);
  EXPECT_EQ(server.authorizations().front(), "Bearer " + key);

  // Second run: every object has AI assignments only, so all are sent again, but no description is rewritten.
  const ProgramRun second = run({"enrich", project, "--env", empty_env, "--workers", "1"}, ai_env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("  - descriptions   : 0 inserees, 0 mises a jour, " + std::to_string(classifiable) +
                            " deja presentes"),
            std::string::npos);

  const ProgramRun lineage = run({"lineage", project, "--synthesize", "--env", empty_env}, ai_env);
  ASSERT_EQ(lineage.status, 0) << lineage.out << lineage.err;
  EXPECT_NE(lineage.out.find("[synth] 2 process avec objets taggues (workers=4, force=False)"), std::string::npos);
  EXPECT_EQ(count(project, "SELECT COUNT(*) FROM process_analysis pa JOIN processes p ON p.id = pa.process_id "
                           "WHERE pa.inputs_md = '- Entrees du process ' || p.name AND pa.model = 'modele-test'"),
            2);

  // Without a key: layer 1 runs and is stored, then status 4.
  const ProgramRun no_key = run({"lineage", project, "--reset", "--synthesize", "--env", empty_env},
                         {{"OPENAI_API_KEY", ""}, {"OPENAI_BASE_URL", server.base_url()}});
  EXPECT_EQ(no_key.status, 4);
  EXPECT_EQ(no_key.err,
            "ERREUR : impossible d'initialiser le client IA : OPENAI_API_KEY absente. Defini-la dans .env ou en "
            "variable d'environnement.\n");
  EXPECT_GT(count(project, "SELECT COUNT(*) FROM object_io"), 0);

  // The key was never printed nor stored.
  std::ifstream in(project, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  for (const std::string& text : {first.out, first.err, second.out, lineage.out, lineage.err, bytes.str()})
    EXPECT_EQ(text.find(key), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
