// The local server's conventions: JSON replies and bodies, static files kept
// inside ui/, fallbacks, the Host/Origin guard, one thread per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "server/support.hpp"
#include "tarnwick/cli/server/http_json.hpp"
#include "tarnwick/cli/server/local_server.hpp"

namespace tarnwick::testing {
namespace {

using namespace tarnwick::cli::server;

httplib::Request request_with_body(const std::string& body, bool with_length = true) {
  httplib::Request req;
  req.body = body;
  if (with_length) req.set_header("Content-Length", std::to_string(body.size()));
  return req;
}

TEST(HttpJson, BodyIsAJsonMapOrEmpty) {
  struct Case {
    const char* name;
    std::string body;
    bool with_length;
    std::string expected;  // escaped JSON text of the result
  } cases[] = {
      {"valid map", R"({"a": 1, "b": "\u00e9"})", true, R"({"a": 1, "b": "\u00e9"})"},
      {"no Content-Length", R"({"a": 1})", false, "{}"},
      {"empty", "", true, "{}"},
      {"not JSON", "{a:", true, "{}"},
      {"not UTF-8", std::string("{\"a\": \"\xff\"}"), true, "{}"},
      {"a list, not a map", "[1, 2]", true, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text_escaped(read_body(request_with_body(c.body, c.with_length))), c.expected);
  }
}

TEST(HttpJson, JsonReplyEscapesNonAsciiAndIsNeverCached) {
  httplib::Response res;
  reply_error(res, 409, "process 'Achats \xC3\xA9t\xC3\xA9' existe deja");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, R"({"error": "process 'Achats \u00e9t\u00e9' existe deja"})");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
}

TEST(HttpJson, PathSegmentsAndIntegers) {
  EXPECT_EQ(path_segments("/api/processes/3/"), (std::vector<std::string>{"api", "processes", "3"}));
  EXPECT_EQ(path_segments("//api//x"), (std::vector<std::string>{"api", "", "x"}));
  EXPECT_EQ(parse_int(" -12 "), -12);
  EXPECT_EQ(parse_int("+7"), 7);
  for (const char* bad : {"", "1.5", "abc", "12a", "99999999999999999999"}) EXPECT_FALSE(parse_int(bad)) << bad;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = dir.path / "ui";
    fs::create_directories(ui / "vendor");
    std::ofstream(ui / "page.html") << "<p>page</p>";
    std::ofstream(ui / "vendor" / "sql-wasm.wasm") << "\0asm";
    std::ofstream(dir.path / "secret.txt") << "secret";
    server = std::make_unique<LocalServer>(ui);
  }
  void start() {
    port = server->bind(0);
    server->start();
  }
  TempDir dir;
  fs::path ui;
  std::unique_ptr<LocalServer> server;
  int port = 0;
};

TEST_F(ServerTest, StaticFilesStayInsideUi) {
  start();
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/page.html", 200, "text/html; charset=utf-8"},
      {"/vendor/sql-wasm.wasm", 200, "application/wasm"},
      {"/page.html?autoload=1", 200, "text/html; charset=utf-8"},
      {"/../secret.txt", 404, "text/html; charset=utf-8"},
      {"/%2e%2e/secret.txt", 404, "text/html; charset=utf-8"},
      {"/vendor/../../secret.txt", 404, "text/html; charset=utf-8"},
      {"/vendor", 404, "text/html; charset=utf-8"},
      {"/missing.js", 404, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = call(port, "GET", c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
  }
}

TEST_F(ServerTest, UnknownWritesAndFailingRoutes) {
  server->add_router([](const httplib::Request& req, httplib::Response&) -> bool {
    if (req.path == "/boom") throw std::runtime_error("panne du disque");
    return false;
  });
  start();
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/api/nope", 404, R"({"error": "unknown POST /api/nope"})"},
      {"PUT", "/x", 404, R"({"error": "unknown PUT /x"})"},
      {"DELETE", "/y/", 404, R"({"error": "unknown DELETE /y/"})"},
      {"POST", "/boom", 500, R"({"error": "panne du disque"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = call(port, c.method, c.path, "{}");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(ServerTest, ForeignHostsAndOriginsAreRefused) {
  server->add_router([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/ok") return false;
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    const char* method;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"own host", "POST", {}, 200},
      {"localhost", "POST", {{"Host", "localhost:" + std::to_string(port)}}, 200},
      {"rebound name", "GET", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"other port", "GET", {{"Host", "127.0.0.1:1"}}, 403},
      {"own origin", "POST", {{"Origin", self}}, 200},
      {"foreign origin", "POST", {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", "PUT", {{"Origin", "null"}}, 403},
      {"foreign origin reading", "GET", {{"Origin", "http://evil.example"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(port, c.method, "/api/ok", "{}", c.headers);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [key, value] : r.headers) EXPECT_EQ(key.rfind("Access-Control", 0), std::string::npos) << key;
  }
}

TEST_F(ServerTest, EachConnectionHasItsOwnThread) {
  // More blocked requests than any fixed pool of this machine would hold.
  constexpr int kBlocked = 24;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool release = false;
  server->add_router([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/block") {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    reply_json(res, Json{{"path", req.path}});
    return true;
  });
  start();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < kBlocked; ++i)
    clients.emplace_back([&] { answered += call(port, "GET", "/block").status == 200; });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside == kBlocked; });
  }
  EXPECT_EQ(call(port, "GET", "/ping").status, 200);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), kBlocked);
}

TEST(PickFreePort, SkipsTakenPortsAndNamesTheRange) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int taken = ntohs(addr.sin_port);

  try {
    _pick_free_port(taken, 1);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Aucun port libre entre " + std::to_string(taken) + " et " + std::to_string(taken + 1));
  }
  EXPECT_GT(_pick_free_port(taken, 50), taken);
  ::close(fd);
}

}  // namespace
}  // namespace tarnwick::testing
