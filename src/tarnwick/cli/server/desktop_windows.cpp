#include "tarnwick/cli/server/desktop.hpp"

// The browser on Windows: $BROWSER when set (as on Linux), else the
// user's default browser through the shell.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string_view>

#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/windows_text.hpp"

namespace tarnwick::cli::server {

namespace fs = std::filesystem;

bool _launch_url(const std::string& url) {
  // Only web addresses: the shell would run anything else it is given.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 && url.rfind("file:", 0) != 0) return false;
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    std::wstring command = wide_from_utf8(browser);
    const std::wstring address = wide_from_utf8(url);
    HINSTANCE r = ShellExecuteW(nullptr, L"open", command.c_str(), address.c_str(), nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(r) > 32) return true;
  }
  const std::wstring address = wide_from_utf8(url);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

// The user's own temporary folder (%TEMP%, under the user's profile).
fs::path private_pages_parent() { return fs::temp_directory_path(); }

}  // namespace tarnwick::cli::server
