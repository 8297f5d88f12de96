#include "tarnwick/common/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace tarnwick::http {
namespace {

class EchoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                      "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("absent", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(EchoServer, PostCarriesHeadersAndBodyAndReturnsStatusAndHeaders) {
  const std::string body = "{\"q\": \"donn\xC3\xA9" "es\", \"z\": \"\\u0000\"}";
  Response r = post(url("/echo"), body, {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "TarnwickAI/0.0.2|application/json|" + body);
  bool seen = false;
  for (const auto& [name, value] : r.headers)
    if (name == "X-Seen-Auth") seen = value == "Bearer k";
  EXPECT_TRUE(seen);
}

TEST_F(EchoServer, ErrorStatusIsAReplyButNoConnectionIsAnError) {
  Response r = get(url("/missing"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "absent");

  server_.stop();
  thread_.join();
  thread_ = std::thread([] {});
  EXPECT_THROW(get(url("/missing")), HttpError);
}

}  // namespace
}  // namespace tarnwick::http

// What the same-origin redirect policy compares and follows.
TEST(HttpUrls, OriginsAndResolvedLocations) {
  const std::pair<const char*, const char*> origins[] = {
      {"https://api.openai.com/v1/chat", "https://api.openai.com:443"},
      {"HTTP://Host:8080", "http://host:8080"},
      {"http://user:p@ss@h/x", "http://h:80"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"/relative", ""},
  };
  for (const auto& [url, origin] : origins) EXPECT_EQ(tarnwick::http::url_origin(url), origin) << url;
  const std::tuple<const char*, const char*, const char*> locations[] = {
      {"http://h:1/v1/chat/completions", "/v2/x", "http://h:1/v2/x"},
      {"http://h:1/v1/chat/completions", "other", "http://h:1/v1/chat/other"},
      {"http://h:1/v1/chat/completions?q=1", "//evil:2/x", "http://evil:2/x"},
      {"http://h:1", "http://h:2/x", "http://h:2/x"},
      {"http://h:1", "x", "http://h:1/x"},
  };
  for (const auto& [base, location, resolved] : locations)
    EXPECT_EQ(tarnwick::http::resolve_location(base, location), resolved) << base << " + " << location;
}
