#include "tarnwick/cli/server/desktop.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "tarnwick/common/platform.hpp"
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

std::string file_url(const fs::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) abs = file;
  std::string text = platform::utf8_path(abs.lexically_normal());
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string url = text.rfind('/', 0) == 0 ? "file://" : "file:///";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || (c == ':' && url.size() == 9)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

namespace {

std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> open_private_address(const std::string& url) {
  std::optional<fs::path> folder;
  try {
    folder = platform::make_private_folder(private_pages_parent(), "open-");
    const fs::path page = *folder / "open.html";
    const std::string target = html_attribute(url);
    platform::write_new_file_durably(
        page, "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">\n"
              "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n"
              "<meta name=\"referrer\" content=\"no-referrer\">\n<title>Tarnwick AI</title></head>\n"
              "<body><p><a href=\"" + target + "\">Ouvrir Tarnwick AI</a></p></body></html>\n");
    fs::permissions(page, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    if (_launch_url(file_url(page))) return folder;
  } catch (const std::exception&) {
  }
  remove_private_page(folder);
  return std::nullopt;
}

void remove_private_page(const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

}  // namespace tarnwick::cli::server
