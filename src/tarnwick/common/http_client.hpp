#pragma once
// Small outgoing HTTP(S) client over libcurl, shared by the update check, the
// AI service client and the front-end library fetch. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy) as libcurl reads them; TLS
// peers are verified against the system's certificates.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  // Connection set-up (name resolution, TCP, TLS).
  std::chrono::milliseconds connect{10000};
  // Longest wait without receiving or sending a byte once connected; rounded
  // up to whole seconds. Zero: no limit.
  std::chrono::milliseconds stall{0};
  // Whole exchange. Zero: no limit.
  std::chrono::milliseconds total{0};
};

// One piece of a reply body as it arrives (see Request::on_body).
struct BodyChunk {
  std::string_view data;
  long status = 0;                  // the reply's status
  std::uint64_t expected_length = 0;  // its Content-Length; 0 when absent
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // "Name", "value"
  std::string body;
  Timeouts timeouts;
  // Empty: "TarnwickAI/<program version>".
  std::string user_agent;
  bool follow_redirects = true;
  // Redirects are followed only within the request's origin (scheme, host
  // and port), whatever follow_redirects says; a redirect elsewhere is
  // returned as the reply it is (its 3xx status), never followed, so neither
  // the body nor the headers go to another server. At most five.
  bool same_origin_redirects_only = false;
  // Largest body kept, in bytes (0: no limit). A longer reply ends the
  // exchange with an HttpError. The body is then asked for without content
  // encoding, so the limit is on what is read.
  // (BodyTooLarge.)
  std::uint64_t max_body_bytes = 0;
  // When set, the body is handed over piece by piece as it arrives instead of
  // being kept in Response::body (large downloads); the body is asked for
  // without content encoding. An exception thrown by it
  // ends the exchange and reaches the caller of perform() unchanged.
  std::function<void(const BodyChunk&)> on_body;
  // When given and set (from another thread), the exchange is given up
  // within about a second and perform throws HttpError (a user's
  // cancellation).
  const std::atomic<bool>* cancel = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // names as the server sent them
};

// The exchange could not be carried out (no connection, time-out, TLS
// failure, ...). A reply with an error status is not an HttpError.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The reply's body went past Request::max_body_bytes.
class BodyTooLarge : public HttpError {
 public:
  using HttpError::HttpError;
};

Response perform(const Request& request);

// The scheme, host and port of an absolute URL ("https://h:443"), lowercase,
// the port given by the scheme when absent; empty when it is not one.
std::string url_origin(std::string_view url);
// A Location value resolved against the URL it came from.
std::string resolve_location(std::string_view base, std::string_view location);

// One exchange by the system's client (libcurl / WinHTTP); perform() adds the
// redirect and size policies above.
Response perform_exchange(const Request& request);

// One line of a response's header block, as each system's client reads it:
// a status line ("HTTP/...") starts the headers over (a redirect's are
// dropped), a "Name: value" line is added trimmed, anything else is ignored.
void add_header_line(Headers& headers, std::string_view line);

Response get(const std::string& url, const Headers& headers = {}, const Timeouts& timeouts = {});
Response post(const std::string& url, const std::string& body, const Headers& headers = {},
              const Timeouts& timeouts = {});

}  // namespace tarnwick::http
