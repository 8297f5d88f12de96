// The local server's conventions: JSON replies and bodies, static files kept
// inside ui/, fallbacks, the Host/Origin guard, one thread per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
    remember_access(port, server->access_cookie());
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

TEST_F(ServerTest, EveryRequestNeedsThisStartsToken) {
  server->add_router([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/ok") return false;
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  const std::string token = server->token();
  const std::string good = server->access_cookie();
  EXPECT_EQ(good, "tarnwick_token_" + std::to_string(port) + "=" + token);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(LocalServer(ui).token(), token);  // drawn again at each start
  EXPECT_EQ(server->entry_url("page.html?autoload=1"),
            server->base_url() + "page.html?autoload=1&token=" + token);
  EXPECT_EQ(server->entry_url(), server->base_url() + "?token=" + token);

  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string cookie;  // "-": none
    int status;
    bool sets_cookie;
  } cases[] = {
      {"page without token", "GET", "/page.html", "-", 403, false},
      {"route without token", "GET", "/api/ok", "-", 403, false},
      {"write without token", "POST", "/api/ok", "-", 403, false},
      {"first page load", "GET", "/page.html?autoload=1&token=" + token, "-", 200, true},
      {"wrong token in the address", "GET", "/page.html?token=" + other, "-", 403, false},
      {"token in the address of a write", "POST", "/api/ok?token=" + token, "-", 403, false},
      {"cookie", "POST", "/api/ok", good, 200, false},
      {"cookie among others", "GET", "/api/ok", "a=1; " + good + "; b=2", 200, false},
      {"wrong cookie", "GET", "/api/ok", "tarnwick_token_" + std::to_string(port) + "=" + other, 403, false},
      {"another port's cookie", "GET", "/api/ok", "tarnwick_token_1=" + token, 403, false},
      {"empty cookie", "GET", "/api/ok", "tarnwick_token_" + std::to_string(port) + "=", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    headers.emplace("Cookie", c.cookie == "-" ? "" : c.cookie);
    auto r = call(port, c.method, c.path, "{}", headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    std::string set_cookie;
    for (const auto& [key, value] : r.headers)
      if (key == "Set-Cookie") set_cookie = value;
    EXPECT_EQ(set_cookie, c.sets_cookie ? good + "; Path=/; HttpOnly; SameSite=Strict" : "");
    if (c.status == 403) {
      EXPECT_NE(r.body.find(c.path.rfind("/api/", 0) == 0 ? "Acc\\u00e8s refus\\u00e9" : "Accès refusé"),
                std::string::npos)
          << r.body;
      EXPECT_EQ(r.body.find(token), std::string::npos);
    }
  }
}

// Sends raw bytes and gives the reply's status line.
std::string raw_status_line(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect";
  (void)!::write(fd, request.data(), request.size());
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServerTest, BodiesOverOneMegabyteAreRefused) {
  std::atomic<size_t> largest{0};
  server->add_router([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/ok") return false;
    largest = std::max(largest.load(), req.body.size());
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  // Exactly the limit passes; one byte more is refused, before it is read.
  EXPECT_EQ(call(port, "POST", "/api/ok", std::string(kMaxBodyBytes, ' ')).status, 200);
  auto big = call(port, "POST", "/api/ok", std::string(kMaxBodyBytes + 1, ' '));
  if (big.status != 0) {  // the client may see the connection closed while it still writes
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json()["error"], "Requ\u00eate trop volumineuse (limite : 1 Mo)");
  }
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + server->access_cookie() + "\r\n";
  EXPECT_EQ(raw_status_line(port, "POST /api/ok HTTP/1.1\r\n" + head + "Content-Length: 2000000\r\n\r\n"),
            "HTTP/1.1 413 Payload Too Large");
  // A body of unknown length is not read at all.
  std::string chunked = "POST /api/ok HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", kMaxBodyBytes + 10);
  chunked += size_line + std::string(kMaxBodyBytes + 10, ' ') + "\r\n0\r\n\r\n";
  EXPECT_EQ(raw_status_line(port, chunked), "HTTP/1.1 411 Length Required");
  EXPECT_EQ(largest.load(), kMaxBodyBytes);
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
