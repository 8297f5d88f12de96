/*
 * Holds the HTTP logic that does not depend on the system's client: header parsing, URL handling
 * and the redirect and size policies. perform copies the request, adjusts the copy and hands it to
 * perform_exchange, once or in a loop when redirects must stay within one origin. In that loop
 * resolve_location turns a Location into a full URL and url_origin decides whether it may be
 * followed. get and post only fill in a Request and go through perform.
 */
#include "tarnwick/common/http_client.hpp"

#include <string>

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
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
      s.remove_suffix(1);
    return s;
  };
  headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns the first match, ignoring ASCII case. The pointer refers into headers and lasts only as
// long as that vector is left unchanged.
const std::string* header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return &v;
  return nullptr;
}

}  // namespace

std::string url_origin(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops "user:password@" so that credentials do not count as part of the origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host(authority), port;
  const size_t bracket = authority.find(']');
  const size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]:8080" splits into host and port,
  // "[::1]" is all host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = std::string(authority.substr(0, colon));
    port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return {};
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + lower(host) + ":" + port;
}

std::string resolve_location(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos &&
      location.find("://") < location.find_first_of("/?#"))
    return std::string(location);
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(location);
  if (location.substr(0, 2) == "//") return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  const size_t path_start = base.find_first_of("/?#", scheme_end + 3);
  const std::string origin(base.substr(0, path_start));
  if (!location.empty() && location.front() == '/') return origin + std::string(location);
  std::string_view path = path_start == std::string_view::npos ? std::string_view("/") : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  return origin + std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(location);
}

Response perform(const Request& request) {
  Request one = request;
  std::string kept;
  if (request.max_body_bytes > 0 && !request.on_body) {
    one.on_body = [&kept, max = request.max_body_bytes](const BodyChunk& chunk) {
      // Tested before appending, so kept never exceeds the limit: with a limit of 10 and 8 bytes
      // held, a piece of 3 throws.
      if (kept.size() + chunk.data.size() > max)
        throw BodyTooLarge("reponse de plus de " + std::to_string(max) + " octets : abandonnee");
      kept.append(chunk.data);
    };
  }
  auto exchange = [&] {
    // Each hop starts with an empty body, so a redirect's own body does not count towards the
    // limit of the next reply.
    kept.clear();
    Response r = perform_exchange(one);
    if (one.on_body && !request.on_body) r.body = std::move(kept);
    return r;
  };
  if (!request.same_origin_redirects_only) return exchange();
  one.follow_redirects = false;
  // Hops run from 0 to 5, which allows six exchanges and five redirects; a sixth redirect is
  // returned as the reply.
  for (int hop = 0;; ++hop) {
    Response r = exchange();
    const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
    const std::string* location = redirect ? header(r.headers, "Location") : nullptr;
    if (!location || hop == 5) return r;
    const std::string next = resolve_location(one.url, *location);
    const std::string origin = url_origin(one.url);
    // An unparsable URL has an empty origin, and two empty ones would compare equal, hence the
    // separate test.
    if (origin.empty() || url_origin(next) != origin) return r;
    // 307 and 308 fall outside this and repeat the same method and body.
    if (r.status == 303 || ((r.status == 301 || r.status == 302) && one.method == "POST")) {
      one.method = "GET";
      one.body.clear();
    }
    one.url = next;
  }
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
