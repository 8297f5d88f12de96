/*
 * Collects response header lines for the platform clients and wraps perform() for plain GET and
 * POST calls, leaving the other Request fields at their defaults.
 */
#include "tarnwick/common/http_client.hpp"

namespace tarnwick::http {

void add_header_line(Headers& headers, std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The line may still carry its CR LF, depending on the client.
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
      s.remove_suffix(1);
    return s;
  };
  // Splits at the first colon only, so a value may hold more of them: "Host: a:80" gives "Host"
  // and "a:80".
  headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

Response get(const std::string& url, const Headers& headers, const Timeouts& timeouts) {
  Request r;
  r.url = url;
  r.headers = headers;
  r.timeouts = timeouts;
  return perform(r);
}

Response post(const std::string& url, const std::string& body, const Headers& headers, const Timeouts& timeouts) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.headers = headers;
  r.timeouts = timeouts;
  return perform(r);
}

}  // namespace tarnwick::http
