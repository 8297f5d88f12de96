#pragma once
// The wizard's routes on the local server: the page (with its version
// rewritten), the event stream, heartbeat and shutdown, the database
// selection (native dialog, or paths typed into the page), runs, status,
// opening a project, the report list and downloads, and the shared project
// routes in their wizard flavour.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tarnwick/cli/server/local_server.hpp"

namespace tarnwick::cli::wizard {

// POST /api/add-files takes at most this many paths at once; the selection
// holds at most kMaxSelectedFiles databases.
constexpr std::size_t kMaxPathsPerRequest = 1000;
constexpr std::size_t kMaxSelectedFiles = 5000;

// Adds every wizard route to `server` (pages from `ui_dir`) and a stop hook
// that ends the open event streams.
void install_routes(server::LocalServer& server, const std::filesystem::path& ui_dir);

// The native file-open dialog. TARNWICK_FILE_DIALOG names a command (run by
// the shell) that prints the chosen paths one per line; it receives the
// dialog's title in TARNWICK_DIALOG_TITLE and "1" in TARNWICK_DIALOG_MULTIPLE
// for a multiple selection. Otherwise zenity, then kdialog, when a display
// is available. Gives the chosen paths (empty when cancelled); throws
// DialogUnavailable when no dialog can be shown.
struct DialogFilter {
  std::string label;
  std::vector<std::string> patterns;  // "*.accdb"
};
struct DialogUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::vector<std::string> open_file_dialog(const std::string& title, const std::vector<DialogFilter>& filters,
                                          bool multiple);

// The size of a database joining the selection, read from the disk (a
// network share can take its time). Tests replace it.
using FileSizeProbe = std::function<std::uintmax_t(const std::filesystem::path&, std::error_code&)>;
FileSizeProbe& _file_size_probe();

// The page's text with every `<span class="version">v0.0.1</span>` showing
// the program version.
std::string rewrite_version(std::string page);

}  // namespace tarnwick::cli::wizard
