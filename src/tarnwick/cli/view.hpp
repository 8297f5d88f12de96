#pragma once
// The `view` command: opens the viewer page (ui/viewer.html) in the browser,
// normally through a local server that also hands the page a project file
// (GET /twproj) and the process and assignment routes; or, with --no-serve,
// as a file the user drops the project onto. The front-end libraries are
// fetched first when missing (vendor_bootstrap.hpp).
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/cli/server/local_server.hpp"
#include "tarnwick/cli/vendor_bootstrap.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// The viewer's server, not yet bound: static files from `ui_dir` for every
// GET no route takes, and the project routes (viewer flavour) over
// `twproj_path` (made absolute here, fixed for the server's life; none: the
// routes answer "no twproj loaded"), serialised by the server's own lock.
// None of the wizard's other routes exist.
std::unique_ptr<server::LocalServer> _make_handler(const std::filesystem::path& ui_dir,
                                                   std::optional<std::filesystem::path> twproj_path);

// Opens the viewer page file itself (xdg-open / $BROWSER, then its file: address).
bool _launch_html(const std::filesystem::path& viewer);

struct ViewerOptions {
  std::filesystem::path ui_dir;        // empty: the program's ui/ folder
  const std::atomic<bool>* stop = nullptr;  // besides Ctrl+C (tests, in-process callers)
};

// Migrates the project (a failure is printed, the viewer still opens), then
// serves the page and opens it in the browser, returning on Ctrl+C (SIGINT or
// SIGTERM) or when `stop` is set; with serve = false hands the page file to
// the system and returns. Throws std::runtime_error("viewer.html introuvable
// : <path>") when the page is missing, and the port picker's failure.
void open_viewer(const std::optional<std::filesystem::path>& twproj_path, bool serve, Console& console,
                 const ViewerOptions& options = {});

int view_command(const Args& args, Console& console, const ViewerOptions& options = {});
int view_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
