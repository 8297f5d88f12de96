#pragma once
// Small outgoing HTTP(S) client over libcurl, shared by the update check, the
// AI service client and the front-end library fetch. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy) as libcurl reads them; TLS
// peers are verified against the system's certificates.
#include <chrono>
#include <stdexcept>
#include <string>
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

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // "Name", "value"
  std::string body;
  Timeouts timeouts;
  // Empty: "TarnwickAI/<program version>".
  std::string user_agent;
  bool follow_redirects = true;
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

Response perform(const Request& request);

Response get(const std::string& url, const Headers& headers = {}, const Timeouts& timeouts = {});
Response post(const std::string& url, const std::string& body, const Headers& headers = {},
              const Timeouts& timeouts = {});

}  // namespace tarnwick::http
