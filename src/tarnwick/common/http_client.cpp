#include "tarnwick/common/http_client.hpp"

namespace tarnwick::http {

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
