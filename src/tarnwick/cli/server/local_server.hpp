#pragma once
// The local HTTP server under the wizard and the viewer: cpp-httplib on
// 127.0.0.1, each connection on its own thread (event streams stay open for a
// whole run, so a fixed pool would starve), one request per connection, no
// request log.
//
// Before a request is parsed, each connection is bounded: at most
// kMaxConnectionsPerClient open connections per client address (and
// kMaxConnections in all), a request line and headers of at most
// kMaxHeadBytes and kMaxHeaderLines lines received within kHeadSeconds
// (else 431, or nothing for a client too slow, and the connection closes),
// and no more bytes on the connection than its head and a body within
// kMaxBodyBytes.
//
// Requests go through, in order:
//   1. the guard: a Host other than 127.0.0.1:<port> or localhost:<port> gets
//      403; a POST, PUT or DELETE whose Origin is present and is not this
//      server's own origin gets 403 (other web pages in the browser can
//      neither drive the server nor read the project; no reply carries a
//      cross-origin header); a request without this start's access token
//      gets 403 (other users and programs of the machine cannot drive it);
//      a body over kMaxBodyBytes gets 413, a body without Content-Length
//      (chunked) 411;
//   2. the routers, in the order added; the first that answers wins;
//   3. the fallbacks: a GET is a static file under `ui_dir`; a POST, PUT or
//      DELETE gets 404 "unknown POST <path>" (PUT, DELETE alike).
// An error escaping a router gives the error reply 500 with its text.
//
//   LocalServer server(ui_dir);
//   server.add_router(make_project_router({...}));
//   server.bind(0);          // 0: any free port (tests); else that port
//   server.start();          // accept loop in a background thread
//   ... server.entry_url("viewer.html") ...   // the address to open, token included
//   server.stop();           // runs the stop hooks, waits for connections
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::cli::server {

// Request bodies larger than this are refused with 413 (every route takes a
// small JSON map).
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// Bounds of a request's head (request line and headers) and of the
// connections one client may hold open.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;
constexpr std::size_t kMaxHeaderLines = 100;
constexpr int kHeadSeconds = 10;
constexpr int kMaxConnectionsPerClient = 64;
constexpr int kMaxConnections = 256;

// Access token: a random secret drawn at each server start. The address
// opened carries it once (`?token=...`); the page takes it from there,
// removes it from the address, keeps it in its session storage and sends it
// in the kTokenHeader header of every request it makes. A GET that brings it
// in the address also gets a cookie (HttpOnly, SameSite=Strict, named after
// a random value drawn at each start), which stands for the token only when
// the browser itself loads a page or a static file (a reload, a script, the
// heartbeat worker): every route under /api/ and /twproj needs the header.
// Without the token: 403 and kTokenRefusal.
extern const char* const kTokenRefusal;
extern const char* const kTokenHeader;  // "X-Tarnwick-Token"

// The Content-Security-Policy of every reply: scripts only from this server
// (WebAssembly allowed, no inline script, no eval), connections only to this
// server, no frames, no plugins.
extern const char* const kContentSecurityPolicy;

// Answers the request and returns true, or returns false to pass it on.
using Router = std::function<bool(const httplib::Request&, httplib::Response&)>;

// First port from `start` to `start + tries - 1` that can be bound on
// 127.0.0.1 (the probe socket is closed at once). Throws
// std::runtime_error("Aucun port libre entre <start> et <start + tries>").
int _pick_free_port(int start = 8765, int tries = 50);

class LocalServer {
 public:
  explicit LocalServer(std::filesystem::path ui_dir);
  ~LocalServer();  // stop()
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void add_router(Router router);
  // Called by stop() before it waits for the connections: end long-lived
  // replies (event streams) here.
  void add_stop_hook(std::function<void()> hook);

  // Binds 127.0.0.1:port (0: any free port); returns the port. Throws
  // std::runtime_error when the port cannot be bound.
  int bind(int port);
  // Runs the accept loop in a background thread.
  void start();
  // Stops accepting; the accept thread ends once the connection threads
  // have finished. Does not wait (the wizard ends its process right after).
  void stop_accepting();
  // stop_accepting(), the stop hooks, then waits for every connection thread.
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>/"
  // base_url() + path_and_query with the access token added to the query:
  // the one address to print and open.
  std::string entry_url(const std::string& path_and_query = "") const;
  const std::string& token() const { return token_; }
  std::string cookie_name() const;    // "tarnwick_<random value of this start>"
  std::string access_cookie() const;  // "<cookie_name()>=<token()>", for a Cookie header
  const std::filesystem::path& ui_dir() const { return ui_dir_; }
  bool is_running() const { return server_->is_running(); }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  bool allowed(const httplib::Request& req, httplib::Response& res) const;
  bool has_token(const httplib::Request& req, httplib::Response& res) const;

  std::filesystem::path ui_dir_;
  std::unique_ptr<httplib::Server> server_;
  std::vector<Router> routers_;
  std::vector<std::function<void()>> stop_hooks_;
  std::thread accept_thread_;
  std::atomic<bool> stopped_{false};
  std::string token_;
  std::string cookie_id_;
  int port_ = 0;
};

}  // namespace tarnwick::cli::server
