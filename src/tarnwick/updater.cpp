#include "tarnwick/updater.hpp"

#include <limits>
#include <cstdlib>
#include <string_view>

namespace tarnwick::updater {
namespace {

const std::vector<long long> ZERO_VERSION = {0, 0, 0};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal integer with an optional sign, as a whole piece.
std::optional<long long> parse_integer(std::string_view piece) {
  std::size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  if (i == piece.size()) return std::nullopt;
  long long value = 0;
  for (; i < piece.size(); ++i) {
    char c = piece[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A text member, absent or null as the fallback; any other type fails.
std::optional<std::string> text_member(const Json& reply, const char* key, const std::string& fallback) {
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return fallback;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<long long> _parse_version(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::vector<long long> parts;
  while (true) {
    auto dot = s.find('.');
    auto value = parse_integer(s.substr(0, dot));
    if (!value) return ZERO_VERSION;
    parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

std::vector<long long> _parse_version(const Json& text) {
  if (!text.is_string()) return ZERO_VERSION;
  return _parse_version(text.get<std::string>());
}

int compare_versions(const std::vector<long long>& a, const std::vector<long long>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string update_url() {
  const char* url = std::getenv("TARNWICK_UPDATE_URL");
  return (url != nullptr && *url != '\0') ? std::string(url) : std::string(DEFAULT_UPDATE_URL);
}

http::Timeouts update_timeouts() {
  http::Timeouts t;
  t.connect = UPDATE_TIMEOUT;
  t.stall = UPDATE_TIMEOUT;
  return t;
}

std::optional<UpdateInfo> check_for_update(const std::string& current_version) {
  return check_for_update(current_version, update_url(), update_timeouts());
}

std::optional<UpdateInfo> check_for_update(const std::string& current_version, const std::string& url,
                                           const http::Timeouts& timeouts) {
  try {
    http::Request request;
    request.url = url;
    request.timeouts = timeouts;
    request.user_agent = "TarnwickAI/" + current_version;
    request.headers = {{"Accept", "application/json"}};
    const http::Response response = http::perform(request);
    if (response.status < 200 || response.status >= 300) return std::nullopt;

    const Json reply = parse_json(response.body);
    if (!reply.is_object()) return std::nullopt;
    auto latest_it = reply.find("latest_version");
    if (latest_it == reply.end() || !latest_it->is_string()) return std::nullopt;
    const std::string latest = latest_it->get<std::string>();
    if (latest.empty()) return std::nullopt;

    const auto current = _parse_version(current_version);
    if (compare_versions(_parse_version(latest), current) <= 0) return std::nullopt;

    auto download = text_member(reply, "download_url", DOWNLOAD_PAGE_URL);
    auto notes = text_member(reply, "release_notes", "");
    if (!download || !notes) return std::nullopt;
    auto min_it = reply.find("min_version");
    const Json min_version = min_it == reply.end() ? Json("0.0.0") : *min_it;

    UpdateInfo info;
    info.latest_version = latest;
    info.current_version = current_version;
    info.download_url = *download;
    info.release_notes = *notes;
    info.is_critical = compare_versions(_parse_version(min_version), current) > 0;
    return info;
  } catch (...) {
    return std::nullopt;
  }
}

void notify_update(const std::string& current_version, Console& console) {
  notify_update(current_version, console, update_url(), update_timeouts());
}

void notify_update(const std::string& current_version, Console& console, const std::string& url,
                   const http::Timeouts& timeouts) {
  const auto info = check_for_update(current_version, url, timeouts);
  if (!info) return;
  console.out("");
  if (info->is_critical) {
    console.out("!!! MISE A JOUR CRITIQUE DISPONIBLE !!!");
    console.out("    Version actuelle : " + info->current_version);
    console.out("    Nouvelle version : " + info->latest_version);
    console.out("    Votre version n'est plus supportee. Mettez a jour immediatement.");
  } else {
    console.out("Une nouvelle version est disponible : " + info->latest_version + " (actuelle: " +
                info->current_version + ")");
  }
  if (!info->release_notes.empty()) console.out("    Nouveautes : " + info->release_notes);
  console.out("    Telecharger : " + info->download_url);
  console.out("");
}

}  // namespace tarnwick::updater
