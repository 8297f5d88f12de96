#include "tarnwick/cli/server/desktop.hpp"

#include <cstdlib>
#include <string_view>

#include "tarnwick/common/program_root.hpp"

namespace tarnwick::cli::server {

namespace fs = std::filesystem;

fs::path _mvp_root() { return program_root(); }

fs::path _ui_root() { return _mvp_root() / "ui"; }
fs::path _wizard_path() { return _ui_root() / "wizard.html"; }
fs::path _viewer_path() { return _ui_root() / "viewer.html"; }

bool browser_disabled() {
  const char* v = std::getenv("TARNWICK_NO_BROWSER");
  return v && std::string_view(v) == "1";
}

}  // namespace tarnwick::cli::server
