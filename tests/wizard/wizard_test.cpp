// The wizard: scan-line interceptor, the pipeline's events and arithmetic,
// cancellation, failing databases, event streams over HTTP, the wizard's own
// routes and their error tables, and the watchdog ending the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "server/support.hpp"
#include "tarnwick/cli/server/local_server.hpp"
#include "tarnwick/cli/wizard/pipeline.hpp"
#include "tarnwick/cli/wizard/routes.hpp"
#include "tarnwick/cli/wizard/state.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/parsing/isolated_extractor.hpp"

namespace tarnwick::testing {
namespace {

using namespace tarnwick::cli::wizard;
namespace server = tarnwick::cli::server;

// Every event broadcast while it lives, through a subscribed queue.
struct Recorder {
  // Shared with the subscriber list, so a broadcast that comes after the recorder is gone still
  // has a valid queue.
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  // Make the recorder before starting a run: a queue receives nothing that was broadcast before it
  // joined the list. The lock is needed because server threads use the same list.
  Recorder() {
    std::lock_guard g(state().lock);
    state().sse_subscribers.push_back(queue);
  }
  // Events up to the end marker (or none within the delay).
  std::vector<Event> drain() {
    std::vector<Event> out;
    Event e;
    while (queue->get(e, std::chrono::seconds(20)) == EventQueue::Got::Event) out.push_back(e);
    return out;
  }
};

// Leaves out phases, statuses and progress unless asked, so that the expected lists show the
// milestones of a run and not its details.
std::vector<std::string> types(const std::vector<Event>& events, bool with_phases = false) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    const std::string t = e["type"];
    if (!with_phases && (t == "scan_phase" || t == "status" || t == "progress")) continue;
    out.push_back(t);
  }
  return out;
}

// A database with two tables, one query and one form; the second database
// scanned can ask for cancellation while it is read.
class FakeExtractor : public Extractor {
 public:
  // Atomic because extractions may run on threads other than the test's.
  std::atomic<int> scans{0};
  int cancel_on = 0;
  SchemaExtractResult extract_schema(const std::string&, Console& console) override {
    // The count is raised before the comparison: cancel_on = 2 asks for cancellation from inside
    // the second scan, and the default 0 never matches.
    if (++scans == cancel_on) state().cancel_requested = true;
    console.out("    (schema)");
    return {};
  }
  // Two tables, one query and one form make the 4 objects per database that the tests below count
  // on.
  ComExtractResult extract_com(const std::string&, double, Console&) override {
    ComExtractResult r;
    r.tabledefs.push_back({.name = "Clients"});
    r.tabledefs.push_back({.name = "Commandes"});
    r.queries.push_back({.name = "Requete1"});
    r.forms.push_back({.name = "Saisie"});
    r.com_time_s = 0.1;
    return r;
  }
};

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    hooks = pipeline_hooks();
    extractor = std::make_shared<FakeExtractor>();
    auto ex = extractor;
    struct Borrowed : Extractor {
      std::shared_ptr<FakeExtractor> inner;
      SchemaExtractResult extract_schema(const std::string& p, Console& c) override { return inner->extract_schema(p, c); }
      ComExtractResult extract_com(const std::string& p, double t, Console& c) override { return inner->extract_com(p, t, c); }
    };
    pipeline_hooks().make_extractor = [ex] {
      auto b = std::make_unique<Borrowed>();
      b->inner = ex;
      return b;
    };
    // Reports written as small files under the name the exporter gives them,
    // so that downloads can be tested.
    pipeline_hooks().export_word = [](const fs::path& p, const fs::path& dir, Console&) {
      sql::Db db(p.string(), false, true);
      auto f = dir / reports::deliverable_names(db, p).word;
      std::ofstream(f) << "docx";
      return std::optional<fs::path>(f);
    };
    pipeline_hooks().export_pptx = [](const fs::path&, const fs::path&, Console&) { return std::optional<fs::path>(); };
    pipeline_hooks().export_xlsx = [](const fs::path&, const fs::path&, Console&) -> std::optional<fs::path> {
      throw std::runtime_error("disque plein");
    };
    pipeline_hooks().bootstrap_vendor = [](Console&) { throw std::runtime_error("hors ligne"); };
  }
  void TearDown() override {
    pipeline_hooks() = hooks;
    reset_state();
  }
  // A file that begins as an Access database does (the fake extraction
  // reads nothing else).
  fs::path database(const std::string& name, const char* engine = "Standard ACE DB", char version = 2) {
    fs::path p = dir.path / name;
    std::string page0(0x300, '\0');
    page0.replace(0, 4, std::string("\0\1\0\0", 4));
    page0.replace(4, 15, engine);
    page0[0x14] = version;
    std::ofstream(p, std::ios::binary) << page0;
    return p;
  }
  void select(const std::vector<fs::path>& paths) {
    std::lock_guard g(state().lock);
    for (const auto& p : paths) state().selected_files.push_back({p.string(), p.filename().string(), 0.0});
  }
  void run(const std::string& name, const Json& processes = Json::array(), const Json& actions = Json::object()) {
    state().is_running = true;
    _run_pipeline(name, processes, actions);
  }

  // Project and reports are written beside the selected databases, so they land here too.
  TempDir dir;
  PipelineHooks hooks;
  std::shared_ptr<FakeExtractor> extractor;
};

TEST(Interceptor, TurnsScanLinesIntoEvents) {
  reset_state();
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;  // escaped JSON of the events, joined by "|"
  } cases[] = {
      {"phase with a key", {"  > phase: persist columns/indexes\n"},
       R"({"type": "scan_phase", "file": "a.mdb", "index": 2, "total": 3, "phase": "Enregistrement des colonnes et index"})"},
      {"phase without a key keeps its case", {"  > phase:  Mon Etape \n"},
       R"({"type": "scan_phase", "file": "a.mdb", "index": 2, "total": 3, "phase": "Mon Etape"})"},
      {"error count", {"  ~ 3 erreur(s) extract_com (non fatales)\n"},
       R"j({"type": "scan_warning", "file": "a.mdb", "message": "3 erreur(s) extract_com (non fatales)"})j"},
      {"split over two writes", {"  > phase: extract_sch", "ema (odbc)\n"},
       R"j({"type": "scan_phase", "file": "a.mdb", "index": 2, "total": 3, "phase": "Extraction du sch\u00e9ma (tables, colonnes, index)"})j"},
      {"no final line feed", {"  > phase: persist forms"}, ""},
      {"other lines", {"=== a.mdb ===\n\n  -> {'tables_total': 1}\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    {
      _StreamInterceptor icpt("a.mdb", 2, 3);
      for (const auto& w : c.writes) EXPECT_EQ(icpt.write(w), w.size());
    }
    _end_streams();
    std::string got;
    for (const auto& e : rec.drain()) got += (got.empty() ? "" : "|") + json_text_escaped(e);
    EXPECT_EQ(got, c.expected);
    reset_state();
  }
}

TEST_F(WizardTest, RunEventsProgressAndFinalState) {
  const auto a = database("Ventes.accdb"), b = database("Stocks.mdb");
  select({a, b});
  Recorder rec;
  run("Mon audit/2026\\v1");
  const auto events = rec.drain();

  std::vector<double> progress;
  std::vector<std::string> statuses;
  for (const auto& e : events) {
    if (e["type"] == "progress") progress.push_back(e["percent"]);
    if (e["type"] == "status") statuses.push_back(e["message"]);
  }
  EXPECT_EQ(progress, (std::vector<double>{1, 35, 70, 72.5, 75, 82.7, 90.3, 98, 100}));
  EXPECT_EQ(types(events), (std::vector<std::string>{"scan_start", "scan_complete", "scan_start", "scan_complete",
                                                     "export_ready", "scan_warning", "complete"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Création du projet Mon_audit_2026_v1.twproj...", "Préparation de la base de données...",
                          "Analyse du parc : familles, liaisons et usage...", "Analyse du parc terminée.",
                          "Génération du rapport Word...", "Rapport Word généré.",
                          "Génération de la synthèse PowerPoint...", "Synthèse PowerPoint générée.",
                          "Génération de l'inventaire Excel...", "Finalisation..."}));
  const fs::path project = dir.path / "Mon_audit_2026_v1.twproj";
  for (const auto& e : events) {
    if (e["type"] == "scan_complete") EXPECT_EQ(e["objects"], 4);  // 2 tables + query + form
    if (e["type"] == "scan_warning") {
      EXPECT_EQ(e["message"], "Export XLSX: disque plein");
      EXPECT_EQ(e.value("format", Json()), "xlsx");  // the page says which report failed
    }
    if (e["type"] == "complete") {
      EXPECT_EQ(e["project_path"], project.string());
      EXPECT_EQ(e["total_objects"], 8);
    }
  }
  EXPECT_TRUE(state().is_complete);
  EXPECT_FALSE(state().is_running);
  EXPECT_EQ(state().project(), project);
  // No run row; the default taxonomy stays without a user list.
  sql::Db db(project.string(), false);
  auto runs = db.prepare("SELECT COUNT(*) FROM runs");
  runs.step();
  EXPECT_EQ(runs.int64(0), 0);
  auto procs = db.prepare("SELECT COUNT(*) FROM processes");
  procs.step();
  EXPECT_EQ(procs.int64(0), 10);
  // The estate step placed both databases in families.
  auto families = db.prepare("SELECT COUNT(*) FROM source_families");
  families.step();
  EXPECT_EQ(families.int64(0), 2);
}

TEST_F(WizardTest, ASecondRunOfTheSameNameKeepsTheEarlierProjectAndItsWork) {
  select({database("a.accdb")});
  for (const std::string name : {"Audit", ""}) {
    SCOPED_TRACE(name);
    const fs::path project = dir.path / (name.empty() ? "audit.twproj" : "Audit.twproj");
    run(name);
    ASSERT_TRUE(fs::exists(project));
    {
      // The consultant's own work on the first project.
      sql::Db db(project.string(), false);
      db.exec("INSERT INTO processes (name, description, color, display_order) VALUES ('Travail manuel', '', '#123456', 99)");
    }
    const auto before = std::set<fs::path>(fs::directory_iterator(dir.path), fs::directory_iterator());
    Recorder rec;
    run(name);
    const auto events = rec.drain();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir.path))
      if (!before.count(entry.path()) && entry.path().extension() == ".twproj") kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    const std::string stem = project.stem().string() + "_";
    EXPECT_EQ(kept[0].filename().string().rfind(stem, 0), 0u) << kept[0];
    EXPECT_EQ(kept[0].filename().string().size(), stem.size() + std::string("2026-01-03_142501.twproj").size()) << kept[0];
    // The kept project holds the manual work; the new one starts afresh.
    auto count = [](const fs::path& f) {
      sql::Db db(f.string(), false, true);
      auto st = db.prepare("SELECT COUNT(*) FROM processes WHERE name = 'Travail manuel'");
      st.step();
      return st.int64(0);
    };
    EXPECT_EQ(count(kept[0]), 1);
    EXPECT_EQ(count(project), 0);
    // The page is told, in French.
    bool told = false;
    for (const auto& e : events)
      if (e["type"] == "project_kept") {
        told = true;
        EXPECT_EQ(e["message"], "Le projet existant " + project.filename().string() + " a été conservé sous le nom " +
                                    kept[0].filename().string() + ".");
        EXPECT_EQ(e["path"], kept[0].string());
      }
    EXPECT_TRUE(told);
    EXPECT_EQ(types(events).back(), "complete");
  }
}

TEST_F(WizardTest, AFileThatIsNoProjectIsNeverReplaced) {
  select({database("a.accdb")});
  const fs::path word = dir.path / "rapport.twproj";
  std::ofstream(word, std::ios::binary) << "PK\3\4 un document";
  Recorder rec;
  run("rapport");
  const auto events = rec.drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_EQ(events.back()["message"], "Un fichier rapport.twproj existe déjà dans " + dir.path.string() +
                                          " et n'est pas un projet Tarnwick : il est laisse tel quel. Choisissez un autre nom de projet.");
  std::ifstream in(word, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("PK\3\4 un document"));
  EXPECT_FALSE(state().is_running);
}

TEST_F(WizardTest, CancelDuringTheSecondOfThreeScans) {
  select({database("a.accdb"), database("b.accdb"), database("c.accdb")});
  extractor->cancel_on = 2;
  Recorder rec;
  run("");
  // The database being read when the user cancels is not recorded.
  EXPECT_EQ(types(rec.drain()), (std::vector<std::string>{"scan_start", "scan_complete", "scan_start", "cancelled"}));
  EXPECT_FALSE(state().is_running);
  EXPECT_FALSE(state().is_complete);
  EXPECT_FALSE(state().project());
  // Nothing under the project's name, nor a temporary file beside it.
  EXPECT_FALSE(fs::exists(dir.path / "audit.twproj"));
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_NE(entry.path().filename().string().rfind(".tarnwick-tmp-", 0), 0u) << entry.path();
}

TEST_F(WizardTest, CancellingStopsAnExtractionChildThatNeverEnds) {
  // A real database read by an extraction child that blocks for ever (its
  // time limit is ten minutes away).
  const fs::path db = dir.path / "Reports.accdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "apps/Reports.accdb", db);
  pipeline_hooks().make_extractor = [] {
    IsolatedExtractorOptions o;
    o.executable = TARNWICK_BINARY;
    o.env = {{"TARNWICK_ACCESS_BACKEND", "file"}, {"TARNWICK_TEST_EXTRACT_FAULT", "hang"}};
    o.timeout_seconds = 600;
    o.cancel = &state().cancel_requested;
    return std::make_unique<IsolatedExtractor>(o);
  };
  setenv("TARNWICK_SCAN_JOBS", "1", 1);
  select({db});
  Recorder rec;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run("Bloque");
    ended = true;
  });
  // Once the child is reading, the user cancels.
  Event e;
  while (rec.queue->get(e, std::chrono::seconds(20)) == EventQueue::Got::Event && e["type"] != "scan_start") {
  }
  ASSERT_EQ(e["type"], "scan_start");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state().cancel_requested = true;
  for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool stopped = ended.load();
  if (!stopped) {
    // Let the test end anyway: the child's own limit would take ten minutes.
    runner.detach();
    unsetenv("TARNWICK_SCAN_JOBS");
    FAIL() << "the run still waits for its extraction child 10 s after the cancellation";
  }
  runner.join();
  unsetenv("TARNWICK_SCAN_JOBS");
  std::vector<std::string> rest;
  while (rec.queue->get(e, std::chrono::seconds(5)) == EventQueue::Got::Event) rest.push_back(e["type"]);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "cancelled");
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "scan_complete"), 0);
  EXPECT_TRUE(state().cancelled);
  EXPECT_FALSE(state().is_running);
}

TEST_F(WizardTest, ScanEventsAreTheSameWhateverTheNumberOfExtractionJobs) {
  // Real databases in extraction children: sound, password-protected, damaged.
  std::vector<fs::path> files;
  for (const char* rel : {"apps/Reports.accdb", "format/db2007-enc.accdb", "format/db-nonstandard.accdb",
                          "format/testV2003.mdb", "format/queryTestV2003.mdb"}) {
    const fs::path from = fs::path(TARNWICK_FIXTURES) / rel;
    files.push_back(dir.path / from.filename());
    fs::copy_file(from, files.back());
  }
  pipeline_hooks().make_extractor = [] {
    IsolatedExtractorOptions o;
    o.executable = TARNWICK_BINARY;
    o.env = {{"TARNWICK_ACCESS_BACKEND", "file"}};
    return std::make_unique<IsolatedExtractor>(o);
  };
  std::map<std::string, std::vector<std::string>> runs;
  for (const char* jobs : {"1", "3"}) {
    setenv("TARNWICK_SCAN_JOBS", jobs, 1);
    reset_state();
    select(files);
    fs::remove(dir.path / "Parc.twproj");  // no earlier project to keep
    Recorder rec;
    run("Parc");
    for (const auto& e : rec.drain()) runs[jobs].push_back(json_text_escaped(e));
  }
  unsetenv("TARNWICK_SCAN_JOBS");
  ASSERT_GT(runs["1"].size(), 20u);
  EXPECT_EQ(runs["3"], runs["1"]);
}

TEST_F(WizardTest, FailingDatabaseAndUserProcessesWithSteps) {
  const auto a = database("a.accdb"), gone = dir.path / "disparue.accdb", c = database("c.accdb");
  select({a, gone, c});
  std::vector<std::string> ran;
  pipeline_hooks().detect = [&](const fs::path&, Console&) { ran.push_back("detect"); };
  pipeline_hooks().lineage = [&](const fs::path&, Console&) -> void { throw std::runtime_error("lecture"); };
  pipeline_hooks().enrich = [&](const fs::path&, Console& out) { out.out("  ~ 2 erreur(s) lot 3"); };
  Recorder rec;
  run("P", Json::parse(R"([{"name": "Ventes", "color": "#ff0000"}, {"name": "Achats"}])"),
      Json::parse(R"({"detect": true, "lineage": true, "enrich": true, "other": true})"));
  const auto events = rec.drain();
  EXPECT_EQ(types(events),
            (std::vector<std::string>{"scan_start", "scan_complete", "scan_start", "scan_error", "scan_start",
                                      "scan_complete", "scan_warning", "enrich_start", "scan_warning",
                                      "enrich_complete", "export_ready", "scan_warning", "complete"}));
  EXPECT_EQ(ran, std::vector<std::string>{"detect"});
  for (const auto& e : events) {
    if (e["type"] == "scan_error") EXPECT_EQ(e["file"], "disparue.accdb");
    if (e["type"] == "complete") EXPECT_EQ(e["total_objects"], 8);
  }
  std::string warnings;
  for (const auto& e : events)
    if (e["type"] == "scan_warning") warnings += std::string(e["file"]) + ":" + std::string(e["message"]) + "|";
  EXPECT_EQ(warnings, ":Lignage : lecture|enrich:2 erreur(s) lot 3|:Export XLSX: disque plein|");
  sql::Db db((dir.path / "P.twproj").string(), false);
  auto st = db.prepare("SELECT name, description, color, display_order FROM processes ORDER BY display_order");
  std::string rows;
  while (st.step()) rows += st.text(0) + "," + st.text(1) + "," + st.text(2) + "," + std::to_string(st.int64(3)) + ";";
  EXPECT_EQ(rows, "Ventes,,#ff0000,0;Achats,,#888888,1;");
  // The database gone since its selection is in the project, with its error.
  for (const auto& e : events)
    if (e["type"] == "scan_error") EXPECT_EQ(e["error"], "Base introuvable au moment de l'analyse : " + gone.string());
  auto sources = db.prepare(
      "SELECT s.display_name, s.original_path, s.scan_status, e.phase, e.error_kind, e.message "
      "FROM sources s LEFT JOIN scan_errors e ON e.source_id = s.id ORDER BY s.id");
  std::vector<std::string> recorded;
  while (sources.step()) {
    std::string row;
    for (int k = 0; k < 6; ++k) row += (sources.is_null(k) ? std::string("NULL") : sources.text(k)) + "|";
    recorded.push_back(row);
  }
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[1], "disparue|" + gone.string() + "|failed|open|file_missing|Base introuvable au moment de l'analyse : " +
                             gone.string() + "|");
}

TEST_F(WizardTest, MigrationAssessmentRunsAfterLineageWithTheChosenTarget) {
  select({database("a.accdb")});
  struct Case {
    const char* actions;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {R"({"lineage": true, "assess": true, "assess_target": "postgresql"})", {"lineage", "assess:postgresql"}},
      {R"({"assess": true, "assess_target": "'; DROP TABLE objects; --"})", {"assess:sqlserver"}},
      {R"({"assess": true})", {"assess:sqlserver"}},
      {R"({"lineage": true, "assess": false})", {"lineage"}},
      // The data profile, when asked, runs before the assessment for the same target.
      {R"({"lineage": true, "profile": true, "assess": true, "assess_target": "postgresql"})",
       {"lineage", "profile:postgresql", "assess:postgresql"}},
      {R"({"profile": true})", {"profile:sqlserver"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    pipeline_hooks().lineage = [&](const fs::path&, Console&) { ran.push_back("lineage"); };
    pipeline_hooks().assess = [&](const fs::path&, const std::string& target, Console&) {
      ran.push_back("assess:" + target);
    };
    pipeline_hooks().profile = [&](const fs::path&, const std::string& target, Console&) {
      ran.push_back("profile:" + target);
    };
    run("M", Json::array(), Json::parse(c.actions));
    EXPECT_EQ(ran, c.ran) << c.actions;
    reset_state();
    select({dir.path / "a.accdb"});
  }
}

TEST_F(WizardTest, NoFilesAndDuplicateProcessesEndInError) {
  Recorder rec;
  run("x");
  EXPECT_EQ(types(rec.drain()), std::vector<std::string>{"error"});
  EXPECT_EQ(state().files().size(), 0u);
  {
    std::lock_guard g(state().lock);
    EXPECT_EQ(state().error, "Aucun fichier sélectionné");
  }
  select({database("a.accdb")});
  Recorder rec2;
  run("x", Json::parse(R"([{"name": "A"}, {"name": "A"}])"));
  auto events = rec2.drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_FALSE(state().is_complete);
  EXPECT_FALSE(state().is_running);
}

// Reads one event stream until it ends; collects its data lines.
struct StreamReader {
  std::vector<std::string> data;
  std::thread thread;
  std::atomic<bool> open{false};
  explicit StreamReader(int port) {
    thread = std::thread([this, port] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(60, 0);
      std::string buffer;
      cli.Get("/api/progress", access_headers(port), [&](const char* d, size_t n) {
        open = true;
        buffer.append(d, n);
        for (size_t at; (at = buffer.find("\n\n")) != std::string::npos;) {
          std::string block = buffer.substr(0, at);
          buffer.erase(0, at + 2);
          if (block.rfind("data: ", 0) == 0) data.push_back(block.substr(6));
        }
        return true;
      });
    });
  }
  void join() { thread.join(); }
};

class WizardServerTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    fs::create_directories(dir.path / "ui");
    std::ofstream(dir.path / "ui" / "wizard.html") << R"(<p><span class="version">v0.0.1</span></p>)";
    srv = std::make_unique<server::LocalServer>(dir.path / "ui");
    install_routes(*srv, dir.path / "ui");
    port = srv->bind(0);
    remember_access(port, srv->token());
    srv->start();
  }
  void TearDown() override {
    srv->stop();
    WizardTest::TearDown();
  }
  void wait_idle() {
    for (int i = 0; i < 2000 && state().is_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::unique_ptr<server::LocalServer> srv;
  int port = 0;
};

TEST_F(WizardServerTest, TwoStreamsReceiveTheSameEventsAndEnd) {
  const auto a = database("a.accdb");
  EXPECT_EQ(call(port, "POST", "/api/add-files", R"({"paths": [")" + a.string() + R"("]})").status, 200);
  StreamReader one(port), two(port);
  // The run must not start before both readers are subscribed, or the later one would miss the
  // first events and the comparison would fail. The wait is limited to about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard g(state().lock);
      if (state().sse_subscribers.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(call(port, "POST", "/api/run", R"({"project_name": "S"})").body, R"({"ok": true})");
  // Returns when the server closes the stream, which it does after the run's last event.
  one.join();
  two.join();
  ASSERT_FALSE(one.data.empty());
  EXPECT_EQ(one.data, two.data);
  EXPECT_EQ(parse_json(one.data.back())["type"], "complete");
  // Both queues are gone once their streams ended.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard g(state().lock);
      if (state().sse_subscribers.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard g(state().lock);
  EXPECT_TRUE(state().sse_subscribers.empty());
}

TEST_F(WizardServerTest, RunCancelStatusAndSelection) {
  EXPECT_EQ(call(port, "POST", "/api/run", "{}").json()["error"], "Aucune base sélectionnée.");
  EXPECT_EQ(call(port, "POST", "/api/cancel").body, R"({"ok": false, "message": "Aucune analyse en cours"})");
  const auto a = database("a.accdb");
  const auto jet3 = database("ancienne.mdb", "Standard Jet DB", 0);
  // Files that are not Access databases, whatever their name.
  const fs::path key = dir.path / "id_rsa";
  std::ofstream(key) << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
  const fs::path text = dir.path / "notes.accdb";
  std::ofstream(text) << std::string(0x400, 'x');
  const fs::path short_header = dir.path / "court.mdb";
  std::ofstream(short_header, std::ios::binary) << std::string("\0\1\0\0Standard Jet DB\0", 20);
  Json many = Json::array();
  for (size_t i = 0; i <= kMaxPathsPerRequest; ++i) many.push_back(a.string());
  const std::string refused = "Ce fichier n'est pas une base Access (.mdb, .accdb) : ";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  } adds[] = {
      {"missing file", R"({"paths": [")" + (dir.path / "x.mdb").string() + R"("]})", 400,
       "Fichier introuvable : " + (dir.path / "x.mdb").string()},
      {"not a list", R"({"paths": "a"})", 400, "Liste de chemins attendue (paths)"},
      {"a private key", R"({"paths": [")" + key.string() + R"("]})", 400, refused + key.string()},
      {"text named as a database", R"({"paths": [")" + text.string() + R"("]})", 400, refused + text.string()},
      {"header cut short", R"({"paths": [")" + short_header.string() + R"("]})", 400, refused + short_header.string()},
      {"one refused among good ones: none added", R"({"paths": [")" + jet3.string() + R"(", ")" + key.string() + R"("]})",
       400, refused + key.string()},
      {"too many at once", json_text(Json{{"paths", many}}), 400, "Trop de chemins en une fois : 1001 (limite : 1000)"},
      {"quoted, twice", R"({"paths": ["\")" + a.string() + R"(\"", ")" + a.string() + R"("]})", 200, ""},
  };
  for (const auto& c : adds) {
    SCOPED_TRACE(c.name);
    auto r = call(port, "POST", "/api/add-files", c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.error.empty()) EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(call(port, "GET", "/api/files").json().size(), 1u);
  // As many as allowed in one request, the same ones many times: one pass, no duplicate.
  Json most = Json::array();
  for (size_t i = 0; i < kMaxPathsPerRequest; ++i) most.push_back(i % 2 ? a.string() : jet3.string());
  auto both = call(port, "POST", "/api/add-files", json_text(Json{{"paths", most}}));
  ASSERT_EQ(both.status, 200);
  ASSERT_EQ(both.json().size(), 2u);
  EXPECT_EQ(both.json()[1]["name"], "ancienne.mdb");
  call(port, "POST", "/api/remove-file", json_text(Json{{"path", jet3.string()}}));
  // A selection as large as allowed takes no more, and says so.
  {
    std::lock_guard g(state().lock);
    while (state().selected_files.size() < kMaxSelectedFiles)
      state().selected_files.push_back({"/nulle/part/" + std::to_string(state().selected_files.size()) + ".accdb", "x", 0.0});
  }
  auto full = call(port, "POST", "/api/add-files", json_text(Json{{"paths", Json::array({jet3.string()})}}));
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(full.json()["error"], "Sélection pleine : 5000 bases au plus par analyse.");
  EXPECT_EQ(call(port, "POST", "/api/add-files", json_text(Json{{"paths", Json::array({a.string()})}})).status, 200);  // known
  {
    std::lock_guard g(state().lock);
    state().selected_files.resize(1);
  }
  // The dialog command's choice joins the selection without duplicates.
  const auto b = database("b.mdb");
  setenv("TARNWICK_FILE_DIALOG", ("printf '%s\\n%s\\n' '" + a.string() + "' '" + b.string() + "'").c_str(), 1);
  auto files = call(port, "POST", "/api/select-files").json();
  unsetenv("TARNWICK_FILE_DIALOG");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1]["name"], "b.mdb");
  EXPECT_EQ(call(port, "POST", "/api/remove-file", R"({"path": ")" + b.string() + R"("})").body, R"({"ok": true})");
  EXPECT_EQ(call(port, "GET", "/api/files").json().size(), 1u);

  // A run in progress refuses a second one.
  state().is_running = true;
  EXPECT_EQ(call(port, "POST", "/api/run", "{}").status, 409);
  EXPECT_EQ(call(port, "POST", "/api/cancel").json()["ok"], true);
  state().is_running = false;
  {
    Json status = call(port, "GET", "/api/status").json();
    EXPECT_TRUE(status["now"].is_number());
    status.erase("now");
    EXPECT_EQ(json_text(status), R"({"running": false, "complete": false, "cancelled": false, "error": null, "project_path": null, )"
                                 R"("reports": null, "progress": null})");
  }
  auto page = call(port, "GET", "/");
  EXPECT_EQ(page.body, R"(<p><span class="version">v0.0.2</span></p>)");
}

TEST_F(WizardServerTest, SlowDiskDuringAddFilesBlocksNoOtherRequest) {
  // The size of a database on a slow share: held until the other requests
  // have been answered.
  const auto a = database("lent.accdb");
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  const FileSizeProbe saved = _file_size_probe();
  _file_size_probe() = [&](const fs::path& p, std::error_code& ec) {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return fs::file_size(p, ec);
  };
  Reply added;
  std::thread adding([&] { added = call(port, "POST", "/api/add-files", R"({"paths": [")" + a.string() + R"("]})"); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside; });
  }
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(3, 0);
  auto status = to_reply(cli.Get("/api/status", access_headers(port)));
  auto files = to_reply(cli.Get("/api/files", access_headers(port)));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  adding.join();
  _file_size_probe() = saved;
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(files.body, "[]");
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(added.json()[0]["name"], "lent.accdb");
}

TEST_F(WizardServerTest, ProjectOpeningExportsAndDownloads) {
  select({database("a.accdb")});
  run("R");
  const fs::path project = dir.path / "R.twproj";
  const fs::path word = dir.path / "rapport_audit_r.docx";
  ASSERT_TRUE(fs::exists(word));
  // A newer report of another run lies in the folder; a file of the folder
  // that is no report of this run.
  std::ofstream(dir.path / "rapport_audit_Z.docx") << "new";
  fs::last_write_time(dir.path / "rapport_audit_Z.docx", fs::last_write_time(word) + std::chrono::seconds(5));
  std::ofstream(dir.path / "id_rsa") << "secret";
  // What this run wrote and what failed, whatever else lies in the folder.
  EXPECT_EQ(call(port, "GET", "/api/exports").json(), (Json{{"word", word.string()}}));
  EXPECT_EQ(call(port, "GET", "/api/status").json()["reports"],
            (Json{{"word", Json{{"path", word.string()}}}, {"xlsx", Json{{"error", "disque plein"}}}}));

  auto get = [&](const std::string& query) { return call(port, "GET", "/api/download?" + query); };
  auto ok = get("report=word");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "docx");
  EXPECT_EQ(ok.content_type, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  std::string disposition;
  for (const auto& [k, v] : ok.headers)
    if (k == "Content-Disposition") disposition = v;
  EXPECT_EQ(disposition, "attachment; filename=\"rapport_audit_r.docx\"");
  // The client names a format, never a file.
  struct Refused {
    std::string query;
    int status;
    std::string error;
  } refused[] = {
      {"", 400, "Rapport attendu (report : word, pptx ou xlsx)"},
      {"path=" + word.string(), 400, "Rapport attendu (report : word, pptx ou xlsx)"},
      {"path=" + (dir.path / "id_rsa").string(), 400, "Rapport attendu (report : word, pptx ou xlsx)"},
      {"report=" + (dir.path / "id_rsa").string(), 404, "Aucun rapport " + (dir.path / "id_rsa").string() + " pour ce projet"},
      {"report=../id_rsa", 404, "Aucun rapport ../id_rsa pour ce projet"},
      {"report=pptx", 404, "Aucun rapport pptx pour ce projet"},  // not produced
      {"report=xlsx", 404, "Aucun rapport xlsx pour ce projet"},  // failed
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.query);
    auto reply = get(r.query);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.json()["error"], r.error);
  }
  {
    int fd = ::open(word.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file: a child holds it for "another program".
    pid_t child = fork();
    if (child == 0) {
      sleep(30);
      _exit(0);
    }
    ::close(fd);
    auto locked = get("report=word");
    EXPECT_EQ(locked.status, 423);
    EXPECT_EQ(locked.json()["error"], "Fichier verrouillé (ouvert dans une autre application ?) : rapport_audit_r.docx");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  // Opening a project by path, as the dialog route does after its dialog.
  reset_state();
  EXPECT_EQ(get("report=word").status, 404);  // no project
  EXPECT_EQ(call(port, "POST", "/api/open-twproj", R"({"path": "/nulle/part.twproj"})").json()["error"],
            "Fichier introuvable : /nulle/part.twproj");
  EXPECT_EQ(call(port, "POST", "/api/open-twproj", "{}").body, R"({"path": null})");
  auto opened = call(port, "POST", "/api/open-twproj", R"({"path": ")" + project.string() + R"("})");
  EXPECT_EQ(opened.json(), (Json{{"path", project.string()}, {"name", "R.twproj"}}));
  EXPECT_EQ(call(port, "GET", "/api/status").json()["complete"], true);
  EXPECT_EQ(call(port, "GET", "/api/status").json()["reports"], Json());  // opened, not produced
  // A project opened from disk offers its own reports, the files named after
  // it, and not the newer report of another project in the same folder.
  EXPECT_EQ(call(port, "GET", "/api/exports").json(), (Json{{"word", word.string()}}));
  EXPECT_EQ(get("report=word").body, "docx");
  EXPECT_EQ(get("report=pptx").status, 404);
  // Its report gone, nothing is offered in its place.
  fs::remove(word);
  EXPECT_EQ(call(port, "GET", "/api/exports").json(), Json::object());
  EXPECT_EQ(get("report=word").status, 404);
  EXPECT_EQ(call(port, "GET", "/api/processes").json().size(), 10u);
}

TEST_F(WizardServerTest, OnlyAnExistingProjectFileIsOpened) {
  select({database("a.accdb")});
  run("Vrai");
  const fs::path project = dir.path / "Vrai.twproj";
  reset_state();
  // Other SQLite files and other files: refused, and left as they were.
  const fs::path other_db = dir.path / "autre.twproj";
  {
    sql::Db db(other_db.string());
    db.exec("CREATE TABLE clients (id INTEGER)");
  }
  std::ofstream(dir.path / "texte.twproj") << "pas une base";
  const fs::path renamed = dir.path / "Vrai.sqlite";
  fs::copy_file(project, renamed);
  const auto before = fs::file_size(other_db);
  const std::string refusal = "Ce fichier n'est pas un projet Tarnwick (.twproj) : ";
  struct Case {
    fs::path path;
    int status;
    std::string error;
  } cases[] = {
      {dir.path / "absent.twproj", 404, "Fichier introuvable : " + (dir.path / "absent.twproj").string()},
      {other_db, 400, refusal + other_db.string()},
      {dir.path / "texte.twproj", 400, refusal + (dir.path / "texte.twproj").string()},
      {renamed, 400, refusal + renamed.string()},
      {dir.path / "a.accdb", 400, refusal + (dir.path / "a.accdb").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = call(port, "POST", "/api/open-twproj", Json{{"path", c.path.string()}}.dump());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_FALSE(state().project());
  EXPECT_EQ(fs::file_size(other_db), before);
  sql::Db db(other_db.string(), false);
  auto st = db.prepare("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "clients");  // not migrated into a project
  EXPECT_EQ(call(port, "POST", "/api/open-twproj", Json{{"path", project.string()}}.dump()).status, 200);
}

TEST_F(WizardServerTest, ProjectNamesThatCannotBeFileNamesAreRefused) {
  select({database("Clients.accdb")});
  struct Case {
    std::string name;
    std::string character;
  } cases[] = {
      {std::string("Clients.accdb") + '\0', "U+0000 (caractère de contrôle)"},
      {"Audit\t2026", "U+0009 (caractère de contrôle)"},
      {"Audit\x7f", "U+007F (caractère de contrôle)"},
      {"Audit\xc2\x85", "U+0085 (caractère de contrôle)"},
      {"../Clients", "« / » (séparateur de chemin)"},
      {"a\\b", "« \\ » (séparateur de chemin)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    auto r = call(port, "POST", "/api/run", Json{{"project_name", c.name}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Nom de projet refusé : il contient le caractère " + c.character + ".");
    EXPECT_FALSE(state().is_running);
  }
  EXPECT_EQ(fs::file_size(dir.path / "Clients.accdb"), 0x300u);  // untouched
  EXPECT_EQ(call(port, "POST", "/api/run", Json{{"project_name", "Audit été 2026"}}.dump()).status, 200);
  wait_idle();
  EXPECT_TRUE(fs::exists(dir.path / "Audit_été_2026.twproj"));
}

TEST_F(WizardServerTest, StatusTellsACancelledRun) {
  select({database("a.accdb"), database("b.accdb"), database("c.accdb")});
  extractor->cancel_on = 2;
  ASSERT_EQ(call(port, "POST", "/api/run", "{}").status, 200);
  wait_idle();
  auto s = call(port, "GET", "/api/status").json();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["complete"], false);
  EXPECT_EQ(s["cancelled"], true);
  EXPECT_EQ(s["error"], Json());
  // The next run starts afresh.
  extractor->cancel_on = 0;
  ASSERT_EQ(call(port, "POST", "/api/run", "{}").status, 200);
  wait_idle();
  s = call(port, "GET", "/api/status").json();
  EXPECT_EQ(s["cancelled"], false);
  EXPECT_EQ(s["complete"], true);
}

TEST_F(WizardServerTest, ConcurrentRequestsDuringARunNeitherFailNorLoseEvents) {
  std::vector<fs::path> dbs;
  for (int i = 0; i < 8; ++i) dbs.push_back(database("base" + std::to_string(i) + ".accdb"));
  select(dbs);
  // The first scan waits until every request has been answered, so that
  // all of them meet the run.
  auto ex = extractor;
  // Static because a local class such as Slow cannot use the automatic variables of the function
  // around it. It is set again below, since a static is initialised only once, even if the test is
  // repeated in one process.
  static std::atomic<bool> release;
  release = false;
  struct Slow : Extractor {
    std::shared_ptr<FakeExtractor> inner;
    SchemaExtractResult extract_schema(const std::string& p, Console& c) override {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return inner->extract_schema(p, c);
    }
    ComExtractResult extract_com(const std::string& p, double t, Console& c) override { return inner->extract_com(p, t, c); }
  };
  pipeline_hooks().make_extractor = [ex] {
    auto s = std::make_unique<Slow>();
    s->inner = ex;
    return s;
  };
  Recorder direct;
  StreamReader stream(port);
  // The recorder and the stream make 2 subscribers; both must be there before the run, because
  // their events are compared from the first one on.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard g(state().lock);
      if (state().sse_subscribers.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(call(port, "POST", "/api/run", R"({"project_name": "Charge"})").status, 200);

  constexpr int kRequests = 200;
  std::atomic<int> ok{0}, saw_running{0};
  // One slot per request, so the threads write without a lock.
  std::vector<std::string> failures(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i)
    clients.emplace_back([&, i] {
      // Odd numbers ask for the status and even ones for the processes, 100 requests each; the
      // count of 100 running answers below rests on this.
      auto r = call(port, "GET", i % 2 ? "/api/status" : "/api/processes");
      if (r.body.find("\"running\": true") != std::string::npos) ++saw_running;
      if (r.status == 200 && (r.body.front() == '{' || r.body.front() == '['))
        ++ok;
      else
        failures[i] = std::to_string(r.status) + " " + r.body;
    });
  for (auto& t : clients) t.join();
  // Only now can the run go past its first scan: the clients have been joined, so their requests
  // were answered while it was in progress.
  release = true;
  stream.join();
  EXPECT_EQ(ok.load(), kRequests);
  EXPECT_EQ(saw_running.load(), kRequests / 2);  // every status request met the run
  for (const auto& f : failures) EXPECT_EQ(f, "");

  std::vector<std::string> expected;
  for (const auto& e : direct.drain()) expected.push_back(json_text_escaped(e));
  // The recorder reads its queue directly and the stream goes over HTTP; equal texts show that no
  // event was lost, doubled or reordered on the way.
  EXPECT_EQ(stream.data, expected);
  EXPECT_EQ(parse_json(stream.data.back())["type"], "complete");
}

// Runs the real program, since the end of the process itself is what is tested. The page's
// heartbeat never comes; the short delays set below bring the automatic stop within seconds.
TEST(Watchdog, SilentPageEndsTheProcessWithStatusZero) {
  TempDir home;
  fs::create_directories(home.path / "ui");
  std::ofstream(home.path / "ui" / "wizard.html") << "<p>wizard</p>";
  ChildOptions options;
  options.argv = {TARNWICK_BINARY, "wizard"};
  options.env = {{"TARNWICK_HOME", home.path.string()},
                 {"TARNWICK_NO_BROWSER", "1"},
                 {"TARNWICK_NO_UPDATE_CHECK", "1"},
                 {"TARNWICK_WIZARD_HEARTBEAT_TIMEOUT", "1"},
                 {"TARNWICK_WIZARD_HEARTBEAT_GRACE", "0.5"},
                 {"TARNWICK_WIZARD_WATCHDOG_POLL", "0.2"}};
  options.timeout_seconds = 120;
  std::string out;
  auto outcome = run_child(options, [&](ChildStream s, std::string_view line) {
    // The lines arrive without their line feed; it is added back so that the checks can look for a
    // whole line between two line feeds.
    if (s == ChildStream::Stdout) out += std::string(line) + "\n";
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(out.find("Tarnwick AI Wizard : http://127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nAucune activite depuis 1s, arret automatique du serveur.\n"), std::string::npos) << out;

  // Without the page the start fails with status 1.
  fs::remove(home.path / "ui" / "wizard.html");
  std::string err;
  outcome = run_child(options, [&](ChildStream s, std::string_view line) {
    if (s == ChildStream::Stderr) err += std::string(line) + "\n";
  });
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(err, "ERREUR: wizard.html not found at " + (home.path / "ui" / "wizard.html").string() + "\n");
}

TEST(Watchdog, ASilentPageNeverEndsTheProcessDuringARun) {
  // A long run without any page: its only database is a pipe that gives
  // nothing until the test writes to it, well after the heartbeat time-out.
  TempDir home;
  fs::create_directories(home.path / "ui");
  std::ofstream(home.path / "ui" / "wizard.html") << "<p>wizard</p>";
  const fs::path pipe = home.path / "lente.accdb";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ChildOptions options;
  options.argv = {TARNWICK_BINARY, "wizard"};
  options.env = {{"TARNWICK_HOME", home.path.string()},
                 {"TARNWICK_NO_BROWSER", "1"},
                 {"TARNWICK_NO_UPDATE_CHECK", "1"},
                 {"TARNWICK_CDN_URL", "http://127.0.0.1:9"},
                 {"TARNWICK_FILE_DIALOG", "printf '%s\\n' '" + pipe.string() + "'"},
                 {"TARNWICK_WIZARD_HEARTBEAT_TIMEOUT", "1"},
                 {"TARNWICK_WIZARD_HEARTBEAT_GRACE", "0.5"},
                 {"TARNWICK_WIZARD_WATCHDOG_POLL", "0.2"}};
  options.timeout_seconds = 120;
  std::mutex mu;
  std::string out;
  ChildOutcome outcome;
  std::thread child([&] {
    outcome = run_child(options, [&](ChildStream s, std::string_view line) {
      std::lock_guard g(mu);
      if (s == ChildStream::Stdout) out += std::string(line) + "\n";
    });
  });
  // The checks run in a function of their own, so that the child is always waited for.
  auto checks = [&] {
  std::string url;
  for (int i = 0; i < 600 && url.empty(); ++i) {
    {
      std::lock_guard g(mu);
      const auto at = out.find("Tarnwick AI Wizard : ");
      if (at != std::string::npos) url = out.substr(at + 21, out.find('\n', at) - at - 21);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(url.empty());
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string token = url.substr(url.find("?token=") + 7);
  remember_access(port, token);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
  EXPECT_EQ(call(port, "GET", "/api/status", "", {{"X-Tarnwick-Token", ""}}).status, 403);  // no token, no entry

  call(port, "POST", "/api/heartbeat");
  ASSERT_EQ(call(port, "POST", "/api/select-files").json().size(), 1u);
  ASSERT_EQ(call(port, "POST", "/api/run", R"({"project_name": "Lent"})").status, 200);
  // Four time-outs without a heartbeat: the run holds the process.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto s = call(port, "GET", "/api/status");
    ASSERT_EQ(s.status, 200) << "ended during the run:\n" << out;
    ASSERT_EQ(s.json()["running"], true);
  }
  // The pipe gives an end of file to whoever opens it, until the run ends.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Json s;
  for (int i = 0; i < 3000; ++i) {
    auto r = call(port, "GET", "/api/status");
    EXPECT_EQ(r.status, 200) << "ended during the run:\n" << out;
    if (r.status != 200) break;
    s = r.json();
    if (!s["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  writer.join();
  EXPECT_EQ(s["complete"], true) << json_text(s);
  };
  checks();
  // Then the time-out applies: the process ends by itself, with status 0.
  child.join();
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(out.find("\nAucune activite depuis 1s, arret automatique du serveur.\n"), std::string::npos) << out;
}

TEST_F(WizardServerTest, AddPathsTakesFoldersAndPatternsAndKeepsTheGoodLines) {
  fs::create_directories(dir.path / "parc" / "archives");
  const auto a = database("parc/Ventes.accdb");
  const auto b = database("parc/archives/Stocks.MDB", "Standard Jet DB", 0);
  const auto c = database("parc/Budget.accdb");
  const fs::path text = dir.path / "parc" / "notes.accdb";
  std::ofstream(text) << std::string(0x400, 'x');
  std::ofstream(dir.path / "parc" / "lisezmoi.txt") << "texte";
  const std::string parc = (dir.path / "parc").string();
  const std::string refused = "Ce fichier n'est pas une base Access (.mdb, .accdb) : ";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> selection;  // file names after the call, in order
    std::vector<std::string> errors;     // refusals, in order
  } cases[] = {
      {"a folder: each database in it and below; a text named as one refused",
       {parc}, {"Budget.accdb", "Ventes.accdb", "Stocks.MDB"}, {refused + text.string()}},
      {"a pattern in the file name, whatever the case", {(dir.path / "parc" / "v*.ACCDB").string()}, {"Ventes.accdb"}, {}},
      {"good and wrong lines: the good ones kept",
       {a.string(), (dir.path / "absente.mdb").string(), b.string()},
       {"Ventes.accdb", "Stocks.MDB"},
       {"Fichier introuvable : " + (dir.path / "absente.mdb").string()}},
      {"a pattern that matches nothing, a missing folder",
       {(dir.path / "parc" / "z*.mdb").string(), (dir.path / "nulle" / "*.mdb").string()},
       {},
       {"Aucune base Access ne correspond à : " + (dir.path / "parc" / "z*.mdb").string(),
        "Dossier introuvable : " + (dir.path / "nulle").string()}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    {
      std::lock_guard g(state().lock);
      state().selected_files.clear();
    }
    auto r = call(port, "POST", "/api/add-paths", json_text(Json{{"paths", t.lines}}));
    ASSERT_EQ(r.status, 200);
    const Json j = r.json();
    std::vector<std::string> names, errors;
    for (const auto& f : j["files"]) names.push_back(f["name"]);
    for (const auto& e : j["refused"]) errors.push_back(e["error"]);
    std::vector<std::string> want = t.selection;
    // A folder's walk order is the file system's: compare as sets there.
    if (t.lines.size() == 1 && t.lines[0] == parc) { std::sort(names.begin(), names.end()); std::sort(want.begin(), want.end()); }
    EXPECT_EQ(names, want);
    EXPECT_EQ(errors, t.errors);
    EXPECT_EQ(j["added"], t.selection.size());
  }
  (void)c;
}

TEST_F(WizardServerTest, StatusHoldsTheRunAsThePageShowsIt) {
  select({database("a.accdb"), database("b.accdb"), database("c.accdb")});
  // Cancelled while the second database is read: the first is done, the
  // others were never analysed.
  extractor->cancel_on = 2;
  ASSERT_EQ(call(port, "POST", "/api/run", "{}").status, 200);
  wait_idle();
  auto p = call(port, "GET", "/api/status").json()["progress"];
  EXPECT_EQ(p["outcome"], "cancelled");
  ASSERT_EQ(p["dbs"].size(), 3u);
  EXPECT_EQ(p["dbs"][0]["state"], "done");
  EXPECT_EQ(p["dbs"][1]["state"], "waiting");
  EXPECT_EQ(p["dbs"][2]["state"], "waiting");
  EXPECT_EQ(p["counts"], (Json{{"analysed", 1}, {"partial", 0}, {"failed", 0}, {"waiting", 2}}));
  // The next run starts from a fresh record and ends complete.
  extractor->cancel_on = 0;
  ASSERT_EQ(call(port, "POST", "/api/run", "{}").status, 200);
  wait_idle();
  p = call(port, "GET", "/api/status").json()["progress"];
  EXPECT_EQ(p["outcome"], "complete");
  EXPECT_EQ(p["counts"], (Json{{"analysed", 3}, {"partial", 0}, {"failed", 0}, {"waiting", 0}}));
  EXPECT_EQ(p["dbs"][1]["file"], "b.accdb");
  EXPECT_EQ(p["dbs"][1]["state"], "done");
  EXPECT_GE(p["ended_at"].get<double>(), p["started_at"].get<double>());
}

}  // namespace
}  // namespace tarnwick::testing
