#pragma once
// The local HTTP server under the wizard and the viewer: cpp-httplib on
// 127.0.0.1, each connection on its own thread (event streams stay open for a
// whole run, so a fixed pool would starve), one request per connection, no
// request log.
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

// Access token: a random secret drawn at each server start. The address
// printed and opened carries it once (`?token=...`); a GET that brings it
// there gets it back as a cookie (HttpOnly, SameSite=Strict, named after the
// port, since cookies do not tell ports apart), and every other request must
// carry that cookie. Without it: 403 and kTokenRefusal.
extern const char* const kTokenRefusal;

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
  std::string cookie_name() const;    // "tarnwick_token_<port>"
  std::string access_cookie() const;  // "<cookie_name()>=<token()>", for a Cookie header
  const std::filesystem::path& ui_dir() const { return ui_dir_; }
  bool is_running() const { return server_.is_running(); }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  bool allowed(const httplib::Request& req, httplib::Response& res) const;
  bool has_token(const httplib::Request& req, httplib::Response& res) const;

  std::filesystem::path ui_dir_;
  httplib::Server server_;
  std::vector<Router> routers_;
  std::vector<std::function<void()>> stop_hooks_;
  std::thread accept_thread_;
  std::atomic<bool> stopped_{false};
  std::string token_;
  int port_ = 0;
};

}  // namespace tarnwick::cli::server
