#include "tarnwick/common/platform.hpp"
#include "tarnwick/entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "entry/local_server.hpp"

extern char** environ;

namespace tarnwick {
namespace {

// ---------------------------------------------------------------------------
// The built program, run as a user runs it.

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

enum class Closed { none, out, err };

// Runs the binary with `args`; `env` entries override (value) or remove
// (nullopt) variables of this process's environment.
ProgramRun run_binary(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env = {},
               Closed closed = Closed::none) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env)
    if (v) env_text.push_back(k + "=" + *v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {TARNWICK_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (closed == Closed::out) close(1);
    if (closed == Closed::err) close(2);
    for (int fd : {devnull, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProgramRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

const std::map<std::string, std::optional<std::string>> NO_CHECK = {{"TARNWICK_NO_UPDATE_CHECK", "1"}};

const std::string UNKNOWN_BLOCK_TAIL =
    "\nCommandes valides :\n"
    "  - assess\n  - detect\n  - diff\n  - enrich\n  - estate\n  - estimate\n  - export-dot\n  - export-json\n  - export-pptx\n"
    "  - export-word\n  - lineage\n  - migrate-trial\n  - profile\n  - query\n  - scan\n  - view\n  - wizard\n"
    "\nPour l'aide : tarnwick --help\n";

TEST(EntryBinary, WordsTextsAndStatuses) {
  const ProgramRun help = run_binary({"--help"}, NO_CHECK);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--HELP"}, 0, help.out, ""},
      {{"HELP"}, 0, help.out, ""},
      {{"Help", "scan"}, 0, help.out, ""},
      {{"-h"}, 0, help.out, ""},
      {{"VERSION"}, 0, "Tarnwick AI v0.0.2\n", ""},
      {{"-v"}, 0, "Tarnwick AI v0.0.2\n", ""},
      {{"--Version"}, 0, "Tarnwick AI v0.0.2\n", ""},
      {{"FrobNicate"}, 1, "", "Erreur : commande inconnue 'frobnicate'\n" + UNKNOWN_BLOCK_TAIL},
      {{"-x", "scan"}, 1, "", "Erreur : commande inconnue '-x'\n" + UNKNOWN_BLOCK_TAIL},
      {{"ESTIMATE", "dossier_absent"}, 2, "", "ERREUR : dossier introuvable : dossier_absent\n"},
      {{"ENRICH", "absent.twproj"}, 2, "", "ERREUR : .twproj introuvable : absent.twproj\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_binary(c.args, NO_CHECK);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(EntryBinary, StartWithoutArgumentsTakesTheWizardFailurePathUntilAWizardExists) {
  if (cli::find_handler("wizard") != nullptr) GTEST_SKIP() << "a wizard handler is linked in";
  const ProgramRun r = run_binary({}, NO_CHECK);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Erreur lors du lancement du wizard : le module wizard n'est pas disponible dans cette version\n"
            "Utiliser --help pour voir les commandes disponibles.\n");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EntryBinary, HelpLayout) {
  const auto lines = split_lines(run_binary({"--help"}, NO_CHECK).out);
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("Tarnwick AI v0.0.2", 0), 0u) << "the banner's first line carries the version";
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto heading = at("COMMANDES DISPONIBLES:");
  ASSERT_LT(heading, static_cast<long>(lines.size()));
  EXPECT_EQ(lines[heading - 1], "");
  EXPECT_EQ(lines[heading + 1], "");

  // Blocks in order: the word in an 18-wide column after two spaces, further
  // lines after 19 spaces, one empty line between blocks, no block for wizard.
  const std::vector<std::pair<std::string, std::vector<std::string>>> blocks = {
      {"scan", {"Scanne une base Microsoft Access (.accdb, .mdb)", "Cree un projet .twproj avec schema et VBA"}},
      {"enrich",
       {"Enrichit un projet .twproj avec IA", "- Descriptions auto des tables/champs",
        "- Detection des processus metier", "- Suggestions de modernisation"}},
      {"lineage",
       {"Detecte et visualise les flux de donnees", "- Relations table-a-table", "- Dependances VBA et formulaires",
        "- Impact analysis"}},
      {"detect",
       {"Detecte les patterns problematiques", "- Code legacy dangereux", "- Dependances circulaires",
        "- Violations de design", "- Risques de conformite"}},
      {"assess",
       {"Evalue la preparation de la migration", "- Points bloquants et a reprendre", "- Effort estime par objet",
        "- Cible SQL Server ou PostgreSQL"}},
      {"migrate-trial",
       {"Essai de migration vers PostgreSQL", "- Tables, index et relations", "- Requetes traduites en vues",
        "- Script SQL ou serveur reel"}},
      {"profile",
       {"Profile les donnees de chaque table", "- Valeurs, nuls, distincts par colonne",
        "- Orphelins, doublons, dates et textes hors cible", "- Lignes a corriger avant migration"}},
      {"export-word",
       {"Genere un rapport d'audit au format Word", "- Dossier metier par process",
        "- Documentation technique detaillee", "- Conclusions et recommandations"}},
      {"export-pptx",
       {"Genere une synthese management (PPTX)", "- Slides executives", "- Estimation de migration",
        "- Timeline et risques", "- Quick wins et roadmap"}},
      {"export-dot",
       {"Exporte le graphe de donnees (Graphviz)", "- Format DOT pour visualisation", "- Peut etre rendu en PNG/SVG"}},
      {"export-json",
       {"Exporte le projet en JSON", "- Format standard pour integration", "- Donnees structurees completes"}},
      {"estate",
       {"Vue d'ensemble du parc de bases", "- Familles de copies et de versions", "- Carte des liaisons entre fichiers",
        "- Usage et disposition par application"}},
      {"estimate",
       {"Estime le cout et le temps d'un scan", "- Avant de lancer un scan complet", "- Previsions d'effort"}},
      {"diff", {"Compare deux projets .twproj", "- Identifie les modifications", "- Impact analysis entre versions"}},
      {"query",
       {"Execute une requete SQL sur un .twproj", "- Interrogation de la base SQLite",
        "- Export de resultats personnalises"}},
      {"view", {"Lance le viewer interactif", "- Interface graphique Web", "- Exploration visuelle du projet"}},
  };
  std::vector<std::string> expected;
  for (const auto& [word, texts] : blocks) {
    if (!expected.empty()) expected.push_back("");
    expected.push_back("  " + word + std::string(18 - word.size(), ' ') + texts[0]);
    for (size_t i = 1; i < texts.size(); ++i) expected.push_back(std::string(19, ' ') + texts[i]);
  }
  expected.push_back("");
  ASSERT_GE(lines.size(), heading + 2 + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + heading + 2, lines.begin() + heading + 2 + expected.size()),
            expected);

  const auto usage = heading + 2 + static_cast<long>(expected.size());
  ASSERT_LT(usage + 3, static_cast<long>(lines.size()));
  EXPECT_EQ(lines[usage], "USAGE:");
  const char* usage_texts[] = {"Aide globale", "Affiche l'aide d'une commande", "Aide detaillee d'une commande"};
  const char* usage_forms[] = {"tarnwick -h, --help", "tarnwick <commande>", "tarnwick <commande> --help"};
  for (int i = 0; i < 3; ++i) {
    const std::string& line = lines[usage + 1 + i];
    EXPECT_EQ(line.rfind(std::string("  ") + usage_forms[i] + " ", 0), 0u) << line;
    EXPECT_NE(line.find(usage_texts[i]), std::string::npos) << line;
  }
  EXPECT_NE(at("EXEMPLES:"), static_cast<long>(lines.size()));
  for (const auto& line : lines) EXPECT_EQ(line.find("  wizard"), std::string::npos) << line;
}

TEST(EntryBinary, ClosedStandardStreamsPrintNothingAndKeepStatuses) {
  struct Case {
    std::vector<std::string> args;
    Closed closed;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, Closed::out, 0},
      {{"version"}, Closed::out, 0},
      {{"FrobNicate"}, Closed::err, 1},
      {{"estimate"}, Closed::err, 2},
      {{"--help"}, Closed::err, 0},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_binary(c.args, NO_CHECK, c.closed);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    if (c.closed == Closed::out) EXPECT_EQ(r.err, "") << label;
    if (c.closed == Closed::err) EXPECT_EQ(r.out.empty(), c.status != 0) << label;
  }
}

TEST(EntryBinary, UpdateNoticeComesBeforeTheCommandAndCanBeTurnedOff) {
  testing::VersionServer server;
  server.reply(200, R"({"latest_version": "0.0.10", "download_url": "https://example.test/dl"})");

  const ProgramRun on = run_binary({"VERSION"}, {{"TARNWICK_UPDATE_URL", server.url()}, {"TARNWICK_NO_UPDATE_CHECK", {}}});
  EXPECT_EQ(on.status, 0);
  EXPECT_EQ(on.out,
            "\nUne nouvelle version est disponible : 0.0.10 (actuelle: 0.0.2)\n"
            "    Telecharger : https://example.test/dl\n\n"
            "Tarnwick AI v0.0.2\n");
  EXPECT_EQ(server.requests(), 1);

  const ProgramRun closed = run_binary({"--help"}, {{"TARNWICK_UPDATE_URL", server.url()}, {"TARNWICK_NO_UPDATE_CHECK", {}}},
                                Closed::out);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");

  const ProgramRun off = run_binary({"VERSION"}, {{"TARNWICK_UPDATE_URL", server.url()}, {"TARNWICK_NO_UPDATE_CHECK", "1"}});
  EXPECT_EQ(off.out, "Tarnwick AI v0.0.2\n");
  EXPECT_EQ(server.requests(), 2);
}

// ---------------------------------------------------------------------------
// Descriptor safety, in a child process: a file opened after start-up must
// never become standard output.

TEST(SafeStreams, ClosedStandardOutputIsReplacedBeforeAnyFileCanTakeIt) {
  const std::string path = ::testing::TempDir() + "safe_streams_probe.txt";
  pid_t pid = fork();
  if (pid == 0) {
    close(1);
    platform::prepare_process();
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd == 1) _exit(2);
    process_console().out("ne doit aller nulle part");
    std::printf("ni ceci\n");
    std::fflush(stdout);
    close(fd);
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the file took descriptor 1";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// Dispatch in-process, with handlers of our own.

struct Handlers {
  std::map<std::string, cli::Handler> table;
  std::vector<std::pair<std::string, cli::Args>> calls;

  void add(const std::string& word, std::function<int(const cli::Args&)> body) {
    table[word] = [this, word, body](const cli::Args& args) {
      calls.emplace_back(word, args);
      return body(args);
    };
  }
  HandlerFinder finder() {
    return [this](const std::string& word) -> const cli::Handler* {
      auto it = table.find(word);
      return it == table.end() ? nullptr : &it->second;
    };
  }
};

TEST(Dispatch, RunsTheHandlerWithTheFollowingArgumentsUnchanged) {
  Handlers h;
  h.add("scan", [](const cli::Args&) { return 7; });
  CaptureConsole console;
  EXPECT_EQ(dispatch({"Scan", "--project", "Mon Projet", "--Input", "X"}, console, "tarnwick", h.finder()), 7);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].first, "scan");
  EXPECT_EQ(h.calls[0].second, (cli::Args{"--project", "Mon Projet", "--Input", "X"}));
  EXPECT_TRUE(console.lines().empty());
}

TEST(Dispatch, HandlerFailuresBecomeTwoErrorLinesAndStatusOne) {
  struct Case {
    std::string word;
    std::function<int(const cli::Args&)> body;
    std::string err;
  };
  const Case cases[] = {
      {"detect", [](const cli::Args&) -> int { throw std::runtime_error("base illisible"); },
       "Erreur lors de l'execution de 'detect'\nDetails : base illisible\n"},
      {"lineage", [](const cli::Args&) -> int { throw 42; },
       "Erreur lors de l'execution de 'lineage'\nDetails : erreur inconnue\n"},
  };
  for (const auto& c : cases) {
    Handlers h;
    h.add(c.word, c.body);
    CaptureConsole console;
    EXPECT_EQ(dispatch({c.word, "p.twproj"}, console, "tarnwick", h.finder()), 1) << c.word;
    EXPECT_EQ(console.err_text(), c.err);
    EXPECT_EQ(console.out_text(), "");
  }
}

TEST(Dispatch, AWordOfTheTableWithoutHandlerTakesTheLoadFailurePath) {
  Handlers h;
  CaptureConsole console;
  EXPECT_EQ(dispatch({"Estimate", "x"}, console, "tarnwick", h.finder()), 1);
  EXPECT_EQ(console.err_text(),
            "Erreur : impossible de charger la commande 'estimate'\n"
            "Details : aucun module de commande 'estimate' dans cette version\n");
  EXPECT_TRUE(h.calls.empty());
}

TEST(Dispatch, StartWithoutArgumentsRunsTheWizard) {
  Handlers h;
  h.add("wizard", [](const cli::Args&) { return 0; });
  CaptureConsole console;
  EXPECT_EQ(dispatch({}, console, "tarnwick", h.finder()), 0);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_TRUE(h.calls[0].second.empty());

  // Its own start-up checks failing: its status, no lines of ours.
  Handlers refusing;
  refusing.add("wizard", [](const cli::Args&) { return 1; });
  CaptureConsole quiet;
  EXPECT_EQ(dispatch({}, quiet, "tarnwick", refusing.finder()), 1);
  EXPECT_TRUE(quiet.lines().empty());

  Handlers failing;
  failing.add("wizard", [](const cli::Args&) -> int { throw std::runtime_error("port occupe"); });
  CaptureConsole console2;
  EXPECT_EQ(dispatch({}, console2, "tarnwick", failing.finder()), 1);
  EXPECT_EQ(console2.err_text(),
            "Erreur lors du lancement du wizard : port occupe\n"
            "Utiliser --help pour voir les commandes disponibles.\n");
}

TEST(Dispatch, UnknownWordHintNamesTheProgram) {
  CaptureConsole console;
  EXPECT_EQ(dispatch({"SCANNER"}, console, "tw", Handlers().finder()), 1);
  const std::string err = console.err_text();
  EXPECT_EQ(err.rfind("Erreur : commande inconnue 'scanner'\n", 0), 0u);
  EXPECT_NE(err.find("\nPour l'aide : tw --help\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
