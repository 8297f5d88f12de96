// The local server's conventions: JSON replies and bodies, static files kept
// inside ui/, fallbacks, the Host/Origin guard, one thread per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "server/support.hpp"
#include "tarnwick/cli/server/desktop.hpp"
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
    remember_access(port, server->token());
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
    if (req.path != "/api/ok" && req.path != "/twproj") return false;
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  const std::string token = server->token();
  const std::string good = server->access_cookie();
  EXPECT_EQ(good, server->cookie_name() + "=" + token);
  // The cookie's name is drawn at each start: neither the port nor a fixed
  // name, which a page served from another port could shadow.
  EXPECT_EQ(server->cookie_name().rfind("tarnwick_", 0), 0u);
  EXPECT_EQ(server->cookie_name().find(std::to_string(port)), std::string::npos);
  EXPECT_NE(LocalServer(ui).cookie_name(), server->cookie_name());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(LocalServer(ui).token(), token);  // drawn again at each start
  EXPECT_EQ(server->entry_url("page.html?autoload=1"),
            server->base_url() + "page.html?autoload=1&token=" + token);
  EXPECT_EQ(server->entry_url(), server->base_url() + "?token=" + token);

  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  const std::string name = server->cookie_name();
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string header;  // X-Tarnwick-Token; "-": none
    std::string cookie;  // "-": none
    int status;
    bool sets_cookie;
  } cases[] = {
      {"page without token", "GET", "/page.html", "-", "-", 403, false},
      {"route without token", "GET", "/api/ok", "-", "-", 403, false},
      {"write without token", "POST", "/api/ok", "-", "-", 403, false},
      {"first page load", "GET", "/page.html?autoload=1&token=" + token, "-", "-", 200, true},
      {"wrong token in the address", "GET", "/page.html?token=" + other, "-", "-", 403, false},
      {"token in the address of a write", "POST", "/api/ok?token=" + token, "-", "-", 403, false},
      {"token in the address of a route", "GET", "/api/ok?token=" + token, "-", "-", 403, false},
      {"header on a write", "POST", "/api/ok", token, "-", 200, false},
      {"header on a route", "GET", "/api/ok", token, "-", 200, false},
      {"header on the project file", "GET", "/twproj", token, "-", 200, false},
      {"wrong header", "POST", "/api/ok", other, "-", 403, false},
      {"empty header", "GET", "/api/ok", "", "-", 403, false},
      {"cookie on a page", "GET", "/page.html", "-", good, 200, false},
      {"cookie among others", "GET", "/page.html", "-", "a=1; " + good + "; b=2", 200, false},
      {"cookie after one of the same name set elsewhere", "GET", "/page.html", "-", name + "=x; " + good, 200, false},
      {"cookie alone on a route", "GET", "/api/ok", "-", good, 403, false},
      {"cookie alone on a write", "POST", "/api/ok", "-", good, 403, false},
      {"cookie alone on the project file", "GET", "/twproj", "-", good, 403, false},
      {"wrong cookie", "GET", "/page.html", "-", name + "=" + other, 403, false},
      {"cookie named after the port", "GET", "/page.html", "-", "tarnwick_token_" + std::to_string(port) + "=" + token,
       403, false},
      {"empty cookie", "GET", "/page.html", "-", name + "=", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    headers.emplace("X-Tarnwick-Token", c.header == "-" ? "" : c.header);
    if (c.cookie != "-") headers.emplace("Cookie", c.cookie);
    auto r = call(port, c.method, c.path, "{}", headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    std::string set_cookie;
    for (const auto& [key, value] : r.headers)
      if (key == "Set-Cookie") set_cookie = value;
    EXPECT_EQ(set_cookie, c.sets_cookie ? good + "; Path=/; HttpOnly; SameSite=Strict" : "");
    if (c.status == 403) {
      const bool json = c.path.rfind("/api/", 0) == 0 || c.path == "/twproj" || std::string(c.method) != "GET";
      EXPECT_NE(r.body.find(json ? "Acc\\u00e8s refus\\u00e9" : "Accès refusé"), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find(token), std::string::npos);
    }
  }
}

TEST_F(ServerTest, EveryReplyForbidsInlineScriptAndOutsideConnections) {
  server->add_router([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/ok") return false;
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  for (const auto& [method, path, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"GET", "/page.html", 200}, {"GET", "/api/ok", 200}, {"GET", "/missing.html", 404}, {"POST", "/api/x", 404}}) {
    SCOPED_TRACE(path);
    auto r = call(port, method, path, "{}");
    EXPECT_EQ(r.status, status);
    const std::string policy = r.headers.count("Content-Security-Policy") ? r.headers.find("Content-Security-Policy")->second : "";
    EXPECT_EQ(policy, kContentSecurityPolicy);
  }
  // A refusal made before any route carries it too.
  auto refused = call(port, "GET", "/page.html", "", {{"X-Tarnwick-Token", ""}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.headers.count("Content-Security-Policy"));
  const std::string policy = kContentSecurityPolicy;
  for (const char* part : {"script-src 'self' 'wasm-unsafe-eval';", "connect-src 'self';", "default-src 'none';"})
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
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
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Tarnwick-Token: " + server->token() + "\r\n";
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

// Sends `request` from one thread while reading the reply on another (a
// server that stops reading must still be heard); gives the status line.
std::string exchange_status_line(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect";
  std::thread sender([&] {
    for (size_t done = 0; done < request.size();) {
      const ssize_t n = ::send(fd, request.data() + done, std::min<size_t>(65536, request.size() - done), MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServerTest, RequestHeadsAreBoundedBeforeAnyCheck) {
  server->add_router([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/ok") return false;
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string auth = "X-Tarnwick-Token: " + server->token() + "\r\n";
  auto headers = [](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "X-Extra-" + std::to_string(i) + ": 1\r\n";
    return out;
  };
  const std::string too_large = "HTTP/1.1 431 Request Header Fields Too Large";
  struct Case {
    const char* name;
    std::string request;
    std::string status;
  } cases[] = {
      {"ordinary request", "GET /api/ok HTTP/1.1\r\n" + host + auth + "\r\n", "HTTP/1.1 200 OK"},
      {"head just within the size", "GET /api/ok HTTP/1.1\r\n" + host + auth + "X-Pad: " +
           std::string(kMaxHeadBytes - 200, 'a') + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"as many headers as allowed", "GET /api/ok HTTP/1.1\r\n" + host + auth + headers(kMaxHeaderLines - 2) + "\r\n",
       "HTTP/1.1 200 OK"},
      {"one header too many", "GET /api/ok HTTP/1.1\r\n" + host + auth + headers(kMaxHeaderLines - 1) + "\r\n",
       too_large},
      // Before the token is checked: an anonymous client may send this.
      {"request line without end", "GET /" + std::string(4 * 1024 * 1024, 'a'), too_large},
      {"header line without end", "GET /api/ok HTTP/1.1\r\n" + host + "X-Long: " + std::string(4 * 1024 * 1024, 'a'),
       too_large},
      {"endless headers", "GET /api/ok HTTP/1.1\r\n" + host + headers(200000), too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange_status_line(port, c.request), c.status);
  }
}

TEST_F(ServerTest, OneClientCannotHoldEveryConnection) {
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
    reply_json(res, Json{{"ok", true}});
    return true;
  });
  start();
  std::vector<std::thread> clients;
  for (int i = 0; i < kMaxConnectionsPerClient; ++i) clients.emplace_back([&] { call(port, "GET", "/block"); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside == kMaxConnectionsPerClient; });
  }
  auto refused = call(port, "GET", "/api/ok");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json()["error"], "Trop de connexions ouvertes vers Tarnwick AI");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  // Freed once the blocked replies have gone.
  int status = 0;
  for (int i = 0; i < 200 && (status = call(port, "GET", "/api/ok").status) == 503; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status, 200);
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

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Restores an environment variable at the end of a test.
struct SavedVariable {
  std::string name;
  std::optional<std::string> value;
  explicit SavedVariable(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) value = v;
  }
  ~SavedVariable() {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

TEST(PrivateOpening, TheTokenedAddressReachesTheBrowserOnlyThroughAPageOfThisUser) {
  TempDir dir;
  SavedVariable home("HOME"), browser("BROWSER");
  const fs::path record = dir.path / "record";
  fs::create_directories(record);
  const fs::path script = dir.path / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nenv > " << (record / "env.part").string() << "\nprintf '%s\\n' \"$@\" > "
                        << (record / "args.part").string() << "\nmv " << (record / "env.part").string() << " "
                        << (record / "env").string() << "\nmv " << (record / "args.part").string() << " "
                        << (record / "args").string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("HOME", dir.path.c_str(), 1);
  ::setenv("BROWSER", (script.string() + " %s").c_str(), 1);
  const std::string token = std::string(64, 'f');
  const std::string url = "http://127.0.0.1:8765/viewer.html?autoload=1&token=" + token;

  const auto folder = open_private_address(url);
  ASSERT_TRUE(folder.has_value());
  for (int i = 0; i < 500 && !fs::exists(record / "args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 500 && !fs::exists(record / "env"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string args = read_text(record / "args");
  const std::string env = read_text(record / "env");
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  EXPECT_EQ(env.find(token), std::string::npos);
  const fs::path page = *folder / "open.html";
  EXPECT_EQ(args, file_url(page) + "\n");
  EXPECT_EQ(folder->parent_path(), dir.path / ".local" / "share" / "tarnwick");
  // The page sends the browser on; only this user may read it.
  const std::string html = read_text(page);
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:8765/viewer.html?autoload=1&amp;token=" +
                      token + "\">"),
            std::string::npos)
      << html;
  EXPECT_EQ(mode_of(page), 0600u);
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(folder->parent_path()), 0700u);
  if (::geteuid() == 0 && ::access("/usr/sbin/runuser", X_OK) == 0) {
    // Another user of the machine cannot read it.
    const std::string cmd = "runuser -u nobody -- cat '" + page.string() + "' >/dev/null 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0);
  }
  remove_private_page(folder);
  EXPECT_FALSE(fs::exists(*folder));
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
