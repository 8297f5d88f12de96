// The viewer's server (`_make_handler`) and the `view` command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "server/support.hpp"
#include "tarnwick/cli/view.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "viewer/vendor_files.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::cli;
using tarnwick::testing::call;
using tarnwick::testing::Mirror;
using tarnwick::testing::SmallProject;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_bytes;

namespace {

// A ui/ folder with the page and, when available, the three vendor files.
struct UiDir {
  // Members are initialised in declaration order and ui is built from tmp.path, so tmp must stay
  // first.
  TempDir tmp;
  fs::path ui;
  bool vendor_complete = false;
  UiDir() : ui(tmp.path / "ui") {
    fs::create_directories(ui / "vendor");
    write_bytes(ui / "viewer.html", "<!DOCTYPE html><title>Viewer</title>");
    // All or nothing: published_files gives no map if even one file is missing, and vendor/ then
    // stays empty with vendor_complete false.
    if (auto files = tarnwick::testing::published_files()) {
      for (const auto& [name, bytes] : *files) write_bytes(ui / "vendor" / name, bytes);
      vendor_complete = true;
    }
  }
};

TEST(ViewerHandler, ServesThePageAndProjectRoutesButNoWizardRoute) {
  UiDir dir;
  SmallProject project(dir.tmp.path / "p.twproj");
  // A relative project path is made absolute once, when the handler is built.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.tmp.path);
  auto server = _make_handler(dir.ui, fs::path("p.twproj"));
  // Restored before the first request, so a path that had been kept relative would no longer lead
  // to the project. The working directory belongs to the whole process, so the change is kept this
  // short.
  fs::current_path(cwd);
  // Port 0 lets the system pick a free port, and bind returns the one chosen.
  const int port = server->bind(0);
  // Has to come before the first call, which needs the server's token to be accepted;
  // ServedViewerAnnouncesItselfAndStops shows a bare request answered with 403.
  tarnwick::testing::remember_access(port, server->token());
  server->start();

  auto page = call(port, "GET", "/viewer.html?autoload=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Viewer</title>"), std::string::npos);
  // rfind with position 0 tests for a prefix, so a charset after the type is accepted.
  EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
  if (dir.vendor_complete) EXPECT_EQ(call(port, "GET", "/vendor/sql-wasm.wasm").content_type, "application/wasm");

  auto info = call(port, "GET", "/twproj-info").json();
  EXPECT_EQ(info["path"], (dir.tmp.path / "p.twproj").lexically_normal().string());
  EXPECT_EQ(call(port, "GET", "/twproj").status, 200);

  // The viewer's differences on a served project: a non-integer id is a 500.
  EXPECT_EQ(call(port, "PUT", "/api/processes/abc", R"({"name": "x"})").status, 500);
  // An id that merely starts with digits is refused as a whole, not read as 1.
  EXPECT_EQ(call(port, "DELETE", "/api/processes/1x").status, 500);
  auto created = call(port, "POST", "/api/processes", R"({"name": "Stocks"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string pid = std::to_string(created.json()["id"].get<std::int64_t>());
  EXPECT_EQ(call(port, "POST", "/api/object-processes",
                 R"({"object_id": )" + std::to_string(project.table_a) + R"(, "process_id": )" + pid + "}")
                .status,
            200);
  EXPECT_EQ(call(port, "DELETE", "/api/processes/" + pid).status, 200);
  {
    // Reads the project file directly, so the check does not depend on what the server says about
    // its own deletion.
    sql::Db db(project.file.string(), false);
    auto st = db.prepare("SELECT COUNT(*) FROM object_processes WHERE process_id = " + pid);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);  // foreign keys on: the assignment went with its process
  }

  // None of the wizard's own routes exist.
  struct Absent {
    // An empty error means that only the status is compared, as for the GET routes; the POST
    // routes must also name themselves in the JSON error.
    const char* method;
    const char* path;
    int status;
    const char* error;
  };
  for (const Absent& a : {Absent{"GET", "/api/status", 404, ""}, Absent{"GET", "/api/files", 404, ""},
                          Absent{"GET", "/api/exports", 404, ""}, Absent{"GET", "/api/progress", 404, ""},
                          Absent{"POST", "/api/run", 404, "unknown POST /api/run"},
                          Absent{"POST", "/api/heartbeat", 404, "unknown POST /api/heartbeat"},
                          Absent{"POST", "/api/shutdown", 404, "unknown POST /api/shutdown"},
                          Absent{"POST", "/api/select-twproj", 404, "unknown POST /api/select-twproj"}}) {
    auto r = call(port, a.method, a.path, "{}");
    EXPECT_EQ(r.status, a.status) << a.path;
    // value() falls back to an empty string when the key is absent, so a missing message shows up
    // as a mismatch instead of an exception.
    if (*a.error) EXPECT_EQ(r.json().value("error", ""), a.error) << a.path;
  }
  // Another site's page cannot drive it.
  EXPECT_EQ(call(port, "POST", "/api/processes", R"({"name": "x"})", {{"Origin", "http://evil.example"}}).status, 403);
  server->stop();
}

TEST(ViewerHandler, WithoutProjectTheRoutesAnswerNoTwprojLoaded) {
  UiDir dir;
  auto server = _make_handler(dir.ui, std::nullopt);
  const int port = server->bind(0);
  tarnwick::testing::remember_access(port, server->token());
  server->start();
  auto file = call(port, "GET", "/twproj");
  EXPECT_EQ(file.status, 404);
  EXPECT_NE(file.body.find("no twproj loaded"), std::string::npos);
  EXPECT_EQ(call(port, "GET", "/twproj-info").body, "{}");
  auto list = call(port, "GET", "/api/processes");
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.json()["error"], "no twproj loaded");
  // The empty name is rejected with 400 although no project is loaded, so the name is checked
  // before the project is looked for.
  auto empty = call(port, "POST", "/api/processes", R"({"name": ""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json()["error"], "name required");
  server->stop();
}

class ViewCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARNWICK_NO_BROWSER", "1", 1);
    // Skipping in SetUp also skips the test body, which is why the tests below can dereference
    // published_files() without checking it.
    if (!dir.vendor_complete) GTEST_SKIP() << "npm packages sql.js and cytoscape absent (scripts/setup installs them)";
    options.ui_dir = dir.ui;
  }
  // The address points to a Mirror local to the test that set it, so it must not carry over to the
  // next test, when that server is gone.
  void TearDown() override { ::unsetenv("TARNWICK_CDN_URL"); }
  int view(const Args& args) { return view_command(args, console, options); }

  UiDir dir;
  ViewerOptions options;
  CaptureConsole console;
};

TEST_F(ViewCommand, ForceBootstrapOnlyFetchesEverythingAndOpensNothing) {
  Mirror mirror;
  mirror.serve_published(*tarnwick::testing::published_files());
  ::setenv("TARNWICK_CDN_URL", mirror.base().c_str(), 1);
  EXPECT_EQ(view({"--force-bootstrap", "--bootstrap-only"}), 0);
  // UiDir has already put the three files in place, so three requests prove that the forced
  // bootstrap fetches them again.
  EXPECT_EQ(mirror.total_hits(), 3);
  EXPECT_NE(console.out_text().find("[bootstrap] OK"), std::string::npos);
  EXPECT_EQ(console.out_text().find("[view]"), std::string::npos);
}

TEST_F(ViewCommand, FailuresAndTheirStatuses) {
  // A project that does not exist: status 2, after the bootstrap.
  fs::remove(dir.ui / "vendor/sql-wasm.wasm");
  Mirror mirror;
  mirror.serve_published(*tarnwick::testing::published_files());
  ::setenv("TARNWICK_CDN_URL", mirror.base().c_str(), 1);
  const std::string missing = (dir.tmp.path / "absent.twproj").string();
  EXPECT_EQ(view({missing}), 2);
  EXPECT_EQ(console.err_text(), "ERREUR: .twproj introuvable : " + missing + "\n");
  EXPECT_NE(console.out_text().find("[bootstrap] OK"), std::string::npos);

  // A file that cannot be fetched: status 3.
  fs::remove(dir.ui / "vendor/cytoscape.min.js");
  // Nothing is served here, so each request gets a 404 and the download fails.
  Mirror empty;
  ::setenv("TARNWICK_CDN_URL", empty.base().c_str(), 1);
  // A separate console for each run, because the messages are compared from the start of the text
  // and earlier output would shift them.
  CaptureConsole c2;
  EXPECT_EQ(view_command({"--bootstrap-only"}, c2, options), 3);
  EXPECT_EQ(c2.err_text().rfind("ERREUR: Impossible de telecharger " + empty.base(), 0), 0u) << c2.err_text();

  // The page missing: status 3.
  ::setenv("TARNWICK_CDN_URL", mirror.base().c_str(), 1);
  // cytoscape.min.js is still absent after the failed download, hence the return to the working
  // mirror; otherwise this status 3 could come from the fetch and not from the missing page.
  fs::remove(dir.ui / "viewer.html");
  CaptureConsole c3;
  EXPECT_EQ(view_command({"--no-serve"}, c3, options), 3);
  EXPECT_EQ(c3.err_text(), "ERREUR: viewer.html introuvable : " + (dir.ui / "viewer.html").string() + "\n");

  // A usage error: status 2.
  CaptureConsole c4;
  EXPECT_EQ(view_command({"--unknown"}, c4, options), 2);
}

TEST_F(ViewCommand, NoServeMigratesAndNamesTheProjectToDrop) {
  const fs::path file = dir.tmp.path / "p.twproj";
  {
    // The inner block closes and destroys the store before the command opens the same file.
    storage::ProjectStore store(file);
    store.init("Essai");
    store.close();
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.tmp.path);
  // The status is kept in a variable so that the working directory is restored before any
  // expectation runs.
  const int status = view({"--no-serve", "p.twproj"});
  fs::current_path(cwd);
  EXPECT_EQ(status, 0);
  // The project was given as a relative path but must be printed absolute, since the user needs
  // its real location. No bootstrap line appears because the vendor files are already complete.
  EXPECT_EQ(console.out_text(),
            "[migrate] seed de 10 process par defaut\n"
            "\n"
            "Glissez-deposez ce fichier dans le viewer :\n"
            "  " + file.string() + "\n"
            "\n"
            "[view] ouverture de file://" + fs::absolute(dir.ui / "viewer.html").lexically_normal().string() + "\n");
}

// Runs the served viewer on a thread until `stop`; gives the printed lines.
std::string serve_until_stopped(ViewerOptions options, std::optional<fs::path> project,
                                const std::function<void(const std::string& url)>& while_up) {
  // open_viewer blocks, so it runs on its own thread while this one polls the console for the
  // announced address. options is a copy, so the caller's never points at this local flag.
  std::atomic<bool> stop{false};
  options.stop = &stop;
  CaptureConsole console;
  std::thread t([&] { open_viewer(project, true, console, options); });
  std::string url;
  // At most 600 waits of 50 ms, about 30 seconds, so a viewer that never announces itself cannot
  // hang the test.
  for (int i = 0; i < 600 && url.empty(); ++i) {
    for (const auto& l : console.lines())
      if (l.text.rfind("[view] ouverture de ", 0) == 0) url = l.text.substr(20);
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // If no address appeared the callback is skipped, and the caller sees its own url still empty.
  if (!url.empty()) while_up(url);
  // The flag is set whether or not the viewer came up, and the join has to follow it. Reading the
  // output only after the join ensures that the shutdown line is included.
  stop = true;
  t.join();
  return console.out_text();
}

// Takes what follows the last colon; stoi stops at the first non-digit, so ":8123/viewer.html"
// gives 8123.
int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST_F(ViewCommand, ServedViewerAnnouncesItselfAndStops) {
  std::string url;
  const std::string out = serve_until_stopped(options, std::nullopt, [&](const std::string& u) {
    url = u;
    // The printed address carries the access token; without it, 403.
    EXPECT_EQ(call(port_of(u), "GET", u.substr(u.find("/viewer.html"))).status, 200);
    EXPECT_EQ(call(port_of(u), "GET", "/viewer.html").status, 403);
  });
  ASSERT_FALSE(url.empty()) << out;
  const std::string base = url.substr(0, url.find("viewer.html"));
  // The 7 skips "?token=" itself, leaving only the token, which is then expected to be 64
  // characters long.
  const std::string token = url.substr(url.find("?token=") + 7);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(url, base + "viewer.html?token=" + token);  // no project: no autoload
  EXPECT_EQ(out,
            "[view] serveur local sur " + base + "\n"
            "[view] ouverture de " + url + "\n"
            "[view] (Ctrl+C pour arreter le serveur)\n"
            "\n"
            "[view] arret du serveur\n");
}

TEST_F(ViewCommand, ServedProjectThatFailsToMigrateStillOpens) {
  const fs::path bad = dir.tmp.path / "pas_sqlite.twproj";
  // 4096 bytes of "z" have no SQLite header, so the migration fails on a file that does exist.
  write_bytes(bad, std::string(4096, 'z'));
  std::string url;
  const std::string out = serve_until_stopped(options, bad, [&](const std::string& u) { url = u; });
  // The migration error must be the very first output, and the lines after it show that the viewer
  // carries on and still serves the file.
  EXPECT_EQ(out.rfind("[migrate] ERREUR : ", 0), 0u) << out;
  EXPECT_NE(out.find("[view] projet servi : " + bad.string() + "\n"), std::string::npos);
  // With a project the address gains autoload=1 ahead of the token, whereas the test without a
  // project expects the token alone.
  EXPECT_NE(url.find("/viewer.html?autoload=1&token="), std::string::npos) << url;
}

}  // namespace
