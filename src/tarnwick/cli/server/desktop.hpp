#pragma once
// Where the program's pages live, and how an address reaches the user's
// browser.
//
// Program root: TARNWICK_HOME when set; otherwise the first folder, from the
// executable's own folder upward, that holds `ui/`; otherwise the
// executable's parent folder (so that error messages name a plausible path).
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::cli::server {

std::filesystem::path _mvp_root();
std::filesystem::path _ui_root();       // root / "ui"
std::filesystem::path _wizard_path();   // root / "ui" / "wizard.html"
std::filesystem::path _viewer_path();   // root / "ui" / "viewer.html"

// TARNWICK_NO_BROWSER=1: browsers are never opened.
bool browser_disabled();

// Opens the address in the user's browser: each command of $BROWSER
// (separated by ":"; "%s" stands for the address, else it is appended),
// then `xdg-open`. True when one of them started (xdg-open: and did not
// report a failure within a few seconds). Never throws.
bool _launch_url(const std::string& url);

// Opens a tokened address without handing it to any other program: writes
// a page that sends the browser on to `url` (open.html, readable by this
// user alone, in a new private folder under private_pages_parent()) and
// has the browser open that file. The address appears in no argument and
// no environment variable of the programs started. Gives the private
// folder (remove it with remove_private_page once the server ends), or
// none when the page could not be written or no browser started (the
// folder is then already removed).
std::optional<std::filesystem::path> open_private_address(const std::string& url);
void remove_private_page(const std::optional<std::filesystem::path>& folder);

// Where the private folders are made. Linux: ~/.local/share/tarnwick (made
// for this user alone; the temporary folder when there is no home), a place
// that sandboxed browsers may read; Windows: the user's own temporary folder.
std::filesystem::path private_pages_parent();

// The file:// address of a local file (bytes other than letters, digits,
// "/" and "-._~" percent-encoded; Windows: "\" becomes "/").
std::string file_url(const std::filesystem::path& file);

}  // namespace tarnwick::cli::server
