#include "tarnwick/common/program_root.hpp"

#include "tarnwick/common/platform.hpp"

#include <cstdlib>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

fs::path executable_folder() {
  const fs::path exe = platform::executable_path();
  if (!exe.empty()) return exe.parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

namespace {

// Absolute, normalised, without a final separator.
fs::path tidy(const fs::path& dir) {
  std::error_code ec;
  fs::path out = fs::absolute(dir, ec);
  if (ec) out = dir;
  out = out.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace

fs::path program_root() {
  if (const char* home = std::getenv("TARNWICK_HOME"); home && *home) return tidy(home);
  const fs::path start = tidy(executable_folder());
  std::error_code ec;
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "ui", ec)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return start.parent_path();
}

fs::path asset_path(std::string_view name) {
  return program_root().parent_path().parent_path() / "assets" / fs::path(platform::path_from_utf8(std::string(name)));
}

}  // namespace tarnwick
