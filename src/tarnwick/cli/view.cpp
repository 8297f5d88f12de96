#include "tarnwick/cli/view.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/scan.hpp"
#include "tarnwick/cli/server/desktop.hpp"
#include "tarnwick/cli/server/project_routes.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace fs = std::filesystem;

namespace tarnwick::cli {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted.store(true); }

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs.lexically_normal();
}

fs::path ui_of(const ViewerOptions& options) {
  return options.ui_dir.empty() ? server::_ui_root() : options.ui_dir;
}

// Waits for Ctrl+C (or the caller's stop flag) in one-second steps.
void wait_for_interrupt(const std::atomic<bool>* stop) {
  g_interrupted.store(false);
  auto previous_int = std::signal(SIGINT, on_interrupt);
  auto previous_term = std::signal(SIGTERM, on_interrupt);
  while (!g_interrupted.load() && !(stop && stop->load())) {
    for (int i = 0; i < 10 && !g_interrupted.load() && !(stop && stop->load()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
}

// `tarnwick scan --open` ends with the viewer on the new project.
const bool registered_opener = [] {
  set_viewer_opener([](const fs::path& project) {
    Console& console = process_console();
    bootstrap_vendor(server::_ui_root(), console);
    open_viewer(project, true, console);
  });
  return true;
}();

const Registration registration("view", &view_main);

}  // namespace

std::unique_ptr<server::LocalServer> _make_handler(const fs::path& ui_dir, std::optional<fs::path> twproj_path) {
  if (twproj_path) twproj_path = absolute_of(*twproj_path);
  auto srv = std::make_unique<server::LocalServer>(ui_dir);
  auto lock = std::make_shared<std::mutex>();
  auto routes = server::make_project_router(
      {server::ProjectFlavor::Viewer, [twproj_path] { return twproj_path; }, lock.get()});
  // The router keeps the server's lock alive as long as the server.
  srv->add_router([lock, routes](const httplib::Request& req, httplib::Response& res) { return routes(req, res); });
  return srv;
}

bool _launch_html(const fs::path& viewer) {
  const fs::path abs = absolute_of(viewer);
  if (server::_launch_url(abs.string())) return true;
  return server::_launch_url("file://" + abs.string());
}

void open_viewer(const std::optional<fs::path>& twproj_path, bool serve, Console& console,
                 const ViewerOptions& options) {
  const fs::path ui_dir = ui_of(options);
  const fs::path page = ui_dir / "viewer.html";
  std::error_code ec;
  if (!fs::is_regular_file(page, ec)) throw std::runtime_error("viewer.html introuvable : " + page.string());

  std::optional<fs::path> project;
  if (twproj_path) project = absolute_of(*twproj_path);
  if (project && fs::exists(*project, ec)) {
    try {
      storage::migrate_twproj(*project, console);
    } catch (const std::exception& e) {
      console.out(std::string("[migrate] ERREUR : ") + e.what());
    }
  }

  if (!serve) {
    if (project) {
      console.out("");
      console.out("Glissez-deposez ce fichier dans le viewer :");
      console.out("  " + project->string());
      console.out("");
    }
    // The address of the page, as a browser takes it (the page reads the
    // project from a file chosen or dropped by the user).
    console.out("[view] ouverture de " + server::file_url(page));
    if (!server::browser_disabled()) _launch_html(page);
    return;
  }

  const int port = server::_pick_free_port();
  auto srv = _make_handler(ui_dir, project);
  srv->bind(port);
  srv->start();

  // The address carries this start's access token (local_server.hpp).
  const std::string url = srv->entry_url(project ? "viewer.html?autoload=1" : "viewer.html");
  console.out("[view] serveur local sur " + srv->base_url());
  if (project) console.out("[view] projet servi : " + project->string());
  console.out("[view] ouverture de " + url);
  console.out("[view] (Ctrl+C pour arreter le serveur)");

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Through a page only this user can read: a command line is visible to
  // every user of the machine.
  std::optional<fs::path> opening_page;
  if (!server::browser_disabled()) opening_page = server::open_private_address(url);

  wait_for_interrupt(options.stop);
  console.out("");
  console.out("[view] arret du serveur");
  srv->stop();
  server::remove_private_page(opening_page);
}

int view_command(const Args& args, Console& console, const ViewerOptions& options) {
  CLI::App app("Ouvre le viewer Tarnwick dans le navigateur", "tarnwick-view");
  std::string twproj;
  bool bootstrap_only = false, force = false, no_serve = false;
  app.add_option("twproj", twproj, "Chemin d'un .twproj a pre-charger (optionnel)");
  app.add_flag("--bootstrap-only", bootstrap_only, "Telecharge sql.js sans ouvrir le viewer");
  app.add_flag("--force-bootstrap", force, "Force le re-telechargement de sql.js");
  app.add_flag("--no-serve", no_serve,
               "Ouvre en file:// au lieu du serveur HTTP local (mode legacy, drag-and-drop manuel)");
  if (auto status = parse_command_line(app, args, console)) return *status;

  try {
    bootstrap_vendor(ui_of(options), console, force);
  } catch (const BootstrapError& e) {
    console.err(std::string("ERREUR: ") + e.what());
    return 3;
  }
  if (bootstrap_only) return 0;

  std::optional<fs::path> project;
  if (!twproj.empty()) {
    std::error_code ec;
    if (!fs::exists(platform::path_from_utf8(twproj), ec)) {
      console.err("ERREUR: .twproj introuvable : " + twproj);
      return 2;
    }
    project = platform::path_from_utf8(twproj);
  }
  try {
    open_viewer(project, !no_serve, console, options);
  } catch (const std::runtime_error& e) {
    console.err(std::string("ERREUR: ") + e.what());
    return 3;
  }
  return 0;
}

int view_main(const Args& args) { return view_command(args, process_console()); }

}  // namespace tarnwick::cli
