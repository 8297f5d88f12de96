#pragma once
// Where the program's pages live, and how an address reaches the user's
// browser.
//
// Program root: TARNWICK_HOME when set; otherwise the first folder, from the
// executable's own folder upward, that holds `ui/`; otherwise the
// executable's parent folder (so that error messages name a plausible path).
#include <filesystem>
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

}  // namespace tarnwick::cli::server
