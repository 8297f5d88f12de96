#pragma once
// Start-up check for a newer release on the maker's update server. Never
// hinders the program: every failure behaves like "no newer release".
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/http_client.hpp"
#include "tarnwick/common/json_text.hpp"

namespace tarnwick::updater {

// Limit of each network operation of the check (connection, then each wait
// for data).
inline constexpr std::chrono::seconds UPDATE_TIMEOUT{3};
inline constexpr const char* DEFAULT_UPDATE_URL = "https://tarnwick.ai/api/version";
inline constexpr const char* DOWNLOAD_PAGE_URL = "https://tarnwick.ai/download";

struct UpdateInfo {
  std::string latest_version;
  std::string current_version;
  std::string download_url;
  std::string release_notes;
  bool is_critical = false;
};

// Dotted version text to its numbers: trimmed, leading "v"s dropped, split at
// ".". Anything that is not text or has a non-integer piece gives {0, 0, 0}.
std::vector<long long> _parse_version(const Json& text);
std::vector<long long> _parse_version(const std::string& text);

// Negative, zero or positive as a is older than, equal to or newer than b.
// Element by element; a prefix is older (1.2 < 1.2.0).
int compare_versions(const std::vector<long long>& a, const std::vector<long long>& b);

// TARNWICK_UPDATE_URL, or the maker's endpoint.
std::string update_url();

http::Timeouts update_timeouts();

// The update record when the server announces a newer release than
// current_version; nothing otherwise, and on any failure.
std::optional<UpdateInfo> check_for_update(const std::string& current_version);
std::optional<UpdateInfo> check_for_update(const std::string& current_version, const std::string& url,
                                           const http::Timeouts& timeouts);

// Runs the check and prints the notice on the console's output when there is
// one.
void notify_update(const std::string& current_version, Console& console = process_console());
void notify_update(const std::string& current_version, Console& console, const std::string& url,
                   const http::Timeouts& timeouts);

}  // namespace tarnwick::updater
