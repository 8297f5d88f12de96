// The enrich command and the lineage command's AI options, run in-process
// against the local chat-completions server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ai/chat_server.hpp"
#include "lineage/project_fixture.hpp"
#include "tarnwick/cli/enrich.hpp"
#include "tarnwick/cli/lineage.hpp"

namespace tarnwick::cli {
namespace {

using testing::ChatServer;
using testing::TempProject;

// Sets the AI variables for one test and removes them afterwards.
struct AiEnvironment {
  explicit AiEnvironment(const std::string& base_url, const char* key = "sk-cmd") {
    if (key) ::setenv("OPENAI_API_KEY", key, 1); else ::unsetenv("OPENAI_API_KEY");
    ::setenv("OPENAI_BASE_URL", base_url.c_str(), 1);
  }
  ~AiEnvironment() {
    for (const char* v : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL", "TW_CMD_EXTRA"}) ::unsetenv(v);
  }
};

struct Project : TempProject {
  Project() {
    const auto src = source("Ventes");
    const auto t = table(src, "tblFactures", {"Id", "Montant"});
    const auto q = object(src, "query", "qMaj", {}, std::string("UPDATE tblFactures SET Montant = 0"));
    edge(q, t);
    env_file = (dir() / "test.env").string();
    std::ofstream(env_file) << "OPENAI_MODEL=modele-env\nTW_CMD_EXTRA=1\n";
  }
  std::string env_file;
};

TEST(EnrichCommand, StatusesAndRun) {
  ChatServer server;
  Project p;
  {
    AiEnvironment env(server.base_url());
    CaptureConsole console;
    EXPECT_EQ(enrich_command({p.path(), "--kinds", "table,query", "--env", p.env_file, "--workers", "2"}, console), 0);
    EXPECT_EQ(console.lines()[0].text, "[enrich] .env : variables ignorees (seules OPENAI_API_KEY, OPENAI_MODEL et "
                                       "OPENAI_BASE_URL sont lues) : TW_CMD_EXTRA");
    EXPECT_EQ(console.lines()[1].text, "[enrich] .env charge : " + p.env_file + " (1 variables)");
    EXPECT_NE(console.out_text().find("[enrich] 2 objets a classifier (batch=10, workers=2, seuil auto-accept=90%)"),
              std::string::npos);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM object_descriptions WHERE model = 'modele-env'"), 2);
    EXPECT_EQ(server.requests()[0]["model"], "modele-env");
  }
  struct Case {
    std::vector<std::string> args;
    const char* key;
    int status;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{p.path() + ".absent"}, "k", 2, "ERREUR : .twproj introuvable : "},
      {{p.path(), "--kinds", "table,column"}, "k", 2, "Enrichit un projet"},
      {{p.path(), "--threshold", "1.5"}, "k", 2, "Enrichit un projet"},
      {{p.path(), "--batch-size", "0"}, "k", 2, "Enrichit un projet"},
      {{p.path(), "--env", p.env_file}, nullptr, 4,
       "ERREUR : impossible d'initialiser le client IA : OPENAI_API_KEY absente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    AiEnvironment env(server.base_url(), c.key);
    CaptureConsole console;
    EXPECT_EQ(enrich_command(c.args, console), c.status);
    EXPECT_EQ(console.err_text().rfind(c.err_start, 0), 0u) << console.err_text();
  }
}

TEST(LineageCommand, LayerTwoRunsAndReportsItsFailures) {
  ChatServer server;
  Project p;
  AiEnvironment env(server.base_url());
  {
    // No accepted assignment yet: layer 1 then an empty synthesis.
    CaptureConsole console;
    EXPECT_EQ(lineage_command({p.path(), "--synthesize", "--env", p.env_file}, console), 0);
    const std::string out = console.out_text();
    EXPECT_NE(out.find("[lineage] .env charge : " + p.env_file + " (1 variables)\n"), std::string::npos);
    EXPECT_NE(out.find("[synth] Rien a synthetiser.\n"), std::string::npos);
    EXPECT_NE(out.find("\nPour visualiser :\n"), std::string::npos);
  }
  {
    // --quiet: no .env line, no synthesis lines.
    auto db = p.open();
    db.exec("INSERT INTO object_processes (object_id, process_id, source, status) VALUES (1, 1, 'user', 'accepted')");
    db.close();
    ::unsetenv("TW_CMD_EXTRA");
    CaptureConsole console;
    EXPECT_EQ(lineage_command({p.path(), "--synthesize-only", "--quiet", "--env", p.env_file, "--workers", "1"}, console), 0);
    EXPECT_EQ(console.out_text().find("[synth]"), std::string::npos);
    EXPECT_EQ(console.out_text().find(".env charge"), std::string::npos);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM process_analysis"), 1);
  }
  {
    // A file that is not a database: layer 2 fails as a whole.
    const std::string junk = (p.dir() / "junk.twproj").string();
    std::ofstream(junk) << "pas une base SQLite, juste du texte assez long pour ne pas etre vide.";
    CaptureConsole console;
    EXPECT_EQ(lineage_command({junk, "--synthesize-only"}, console), 5);
    const std::string err = console.err_text();
    EXPECT_EQ(err.rfind("ERREUR couche 2 : ", 0), 0u) << err;
    EXPECT_NE(err.find("\nTraceback (couche 2):\n  "), std::string::npos) << err;
  }
}

// A wrong key or a service down: every request fails. The run still prints
// its recap, then ends with its own status, so scripts do not take it for
// a success.
TEST(AiCommands, EveryRequestFailedEndsWithStatusSixAfterTheRecap) {
  ChatServer server([](const Json&) { return testing::ChatReply{.status = 401, .body = "cle refusee"}; });
  Project p;
  AiEnvironment env(server.base_url());
  {
    CaptureConsole console;
    EXPECT_EQ(enrich_command({p.path(), "--env", p.env_file}, console), ENRICH_ALL_REQUESTS_FAILED);
    const std::string out = console.out_text();
    EXPECT_NE(out.find("[enrich] ERREUR batch 1 : HTTP 401 : cle refusee"), std::string::npos) << out;
    EXPECT_NE(out.find("  - erreurs        : 1"), std::string::npos) << out;
    EXPECT_EQ(console.err_text(),
              "ERREUR enrichissement : aucune requete IA n'a abouti (cle, adresse ou service a verifier)\n");
  }
  {
    auto db = p.open();
    db.exec("INSERT INTO object_processes (object_id, process_id, source, status) VALUES (1, 1, 'user', 'accepted')");
    db.close();
    CaptureConsole console;
    EXPECT_EQ(lineage_command({p.path(), "--synthesize-only", "--env", p.env_file}, console),
              SYNTHESIS_ALL_REQUESTS_FAILED);
    EXPECT_NE(console.out_text().find("  - erreurs             : 1"), std::string::npos) << console.out_text();
    EXPECT_EQ(console.err_text().rfind("ERREUR couche 2 : aucune requete IA n'a abouti", 0), 0u);
  }
  // Half the requests answered (one object a batch, first refused): a partial run, status 0.
  Project fresh;
  int calls = 0;
  server.set_handler([&calls](const Json& request) {
    return ++calls % 2 ? testing::ChatReply{.status = 400, .body = "refus"} : testing::auto_reply(request);
  });
  CaptureConsole console;
  EXPECT_EQ(enrich_command({fresh.path(), "--env", fresh.env_file, "--batch-size", "1", "--workers", "1"}, console), 0)
      << console.out_text();
  EXPECT_NE(console.out_text().find("[enrich] ERREUR batch 1 : HTTP 400"), std::string::npos) << console.out_text();
}

}  // namespace
}  // namespace tarnwick::cli
