#include "tarnwick/cli/server/local_server.hpp"


#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/server/http_json.hpp"
#include "tarnwick/cli/server/socket_io.hpp"

namespace tarnwick::cli::server {

namespace {

// Runs every connection on its own detached thread; shutdown() waits until
// all of them have ended. The counters live in a shared block so that a
// thread finishing after the queue is gone touches nothing freed.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection() : shared_(std::make_shared<Shared>()) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(shared_->mu);
      ++shared_->active;
    }
    std::thread([shared = shared_, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard lock(shared->mu);
      --shared->active;
      shared->cv.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return shared_->active == 0; });
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int active = 0;
  };
  std::shared_ptr<Shared> shared_;
};

bool can_bind(int port) { return platform::can_bind_loopback(port); }

// `count` random bytes from the kernel, as hexadecimal digits.
std::string new_token(size_t count = 32) {
  unsigned char bytes[32];
  if (count > sizeof bytes) count = sizeof bytes;
  if (!platform::system_random(bytes, count)) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// True when one of the cookies named `name` in the request's Cookie headers
// holds `secret` (a page elsewhere may have set another cookie of that name).
bool cookie_holds(const httplib::Request& req, std::string_view name, std::string_view secret) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name && same_secret(pair.substr(eq + 1), secret))
        return true;
    }
  }
  return false;
}

// Routes that read or change the project, or drive the program: the page's
// scripts reach them with the token header, never the browser by itself.
bool is_data_route(const std::string& path) {
  return path.rfind("/api/", 0) == 0 || path == "/api" || path.rfind("/twproj", 0) == 0;
}

// A whole reply written straight to the socket, for the refusals made
// before httplib reads the request.
void send_raw_reply(socket_t sock, const char* status_line, const std::string& json_body) {
  std::string reply = std::string("HTTP/1.1 ") + status_line +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                      "Connection: close\r\nContent-Length: " +
                      std::to_string(json_body.size()) + "\r\n\r\n" + json_body;
  size_t done = 0;
  while (done < reply.size() && net::wait_socket(sock, true, 1000)) {
    const long n = net::send_some(sock, reply.data() + done, reply.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  net::end_writes(sock);
  // What the client sent on is read and dropped for a moment, so that
  // closing does not reset the connection before the reply is read.
  char sink[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  size_t dropped = 0;
  while (dropped < 256 * 1024 && std::chrono::steady_clock::now() < until && net::wait_socket(sock, false, 50)) {
    const long n = net::receive_some(sock, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
}

// The stream httplib reads a request from and writes its reply to: it
// counts every byte, ends the head (request line and headers) at
// kMaxHeadBytes, kMaxHeaderLines lines or kHeadSeconds with 431 (or nothing
// for the time limit), and lets no more than kMaxBodyBytes follow the head.
// httplib's own reader keeps a line in memory until its end, whatever its
// length; here it never gets more than these bounds.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, time_t read_sec, time_t read_usec, time_t write_sec, time_t write_usec)
      : sock_(sock),
        read_ms_(static_cast<int>(read_sec * 1000 + read_usec / 1000)),
        write_ms_(static_cast<int>(write_sec * 1000 + write_usec / 1000)),
        head_deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(kHeadSeconds)) {}

  bool is_readable() const override { return net::wait_socket(sock_, false, read_ms_); }
  bool is_writable() const override { return !closed_ && net::wait_socket(sock_, true, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (closed_) return -1;
    int wait_ms = read_ms_;
    if (!head_done_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - std::chrono::steady_clock::now()).count();
      if (left <= 0) return fail();
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    } else if (body_bytes_ >= kMaxBodyBytes) {
      return fail();
    } else {
      size = std::min(size, kMaxBodyBytes - body_bytes_);
    }
    if (!net::wait_socket(sock_, false, wait_ms)) return head_done_ ? -1 : fail();
    const long n = net::receive_some(sock_, ptr, size);
    if (n <= 0) return n;
    size_t i = 0;
    for (; i < static_cast<size_t>(n) && !head_done_; ++i) {
      if (++head_bytes_ > kMaxHeadBytes) return refuse_head();
      const char c = ptr[i];
      if (c == '\n') {
        if (line_length_ == 0 && lines_ > 0) {
          head_done_ = true;
        } else if (++lines_ > kMaxHeaderLines + 1) {  // the request line and the headers
          return refuse_head();
        }
        line_length_ = 0;
      } else if (c != '\r') {
        ++line_length_;
      }
    }
    body_bytes_ += static_cast<size_t>(n) - i;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (closed_ || !net::wait_socket(sock_, true, write_ms_)) return -1;
    return net::send_some(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { net::socket_address(sock_, false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { net::socket_address(sock_, true, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t fail() {
    closed_ = true;
    return -1;
  }
  ssize_t refuse_head() {
    send_raw_reply(sock_, "431 Request Header Fields Too Large",
                   "{\"error\": \"En-tetes de requete trop volumineux (limite : 8 Ko et 100 en-tetes)\"}");
    return fail();
  }

  socket_t sock_;
  int read_ms_;
  int write_ms_;
  std::chrono::steady_clock::time_point head_deadline_;
  bool head_done_ = false;
  bool closed_ = false;
  size_t head_bytes_ = 0;
  size_t lines_ = 0;
  size_t line_length_ = 0;
  size_t body_bytes_ = 0;
};

// httplib's server with each connection read through a BoundedStream and
// the open connections counted per client address.
class BoundedServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    std::string ip;
    int port = 0;
    net::socket_address(sock, false, ip, port);
    bool admitted = false;
    {
      std::lock_guard lock(mu_);
      if (total_ < kMaxConnections && per_client_[ip] < kMaxConnectionsPerClient) {
        ++total_;
        ++per_client_[ip];
        admitted = true;
      }
    }
    bool ok = false;
    if (admitted) {
      try {
        BoundedStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
        bool closed = false;
        ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
      } catch (...) {
      }
      std::lock_guard lock(mu_);
      --total_;
      if (--per_client_[ip] == 0) per_client_.erase(ip);
    } else {
      send_raw_reply(sock, "503 Service Unavailable", "{\"error\": \"Trop de connexions ouvertes vers Tarnwick AI\"}");
    }
    net::close_socket(sock);
    return ok;
  }

  std::mutex mu_;
  int total_ = 0;
  std::map<std::string, int> per_client_;
};

}  // namespace

const char* const kTokenHeader = "X-Tarnwick-Token";

const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* const kTokenRefusal =
    "Accès refusé : jeton d'accès absent ou invalide. Ouvrez l'adresse complète affichée par Tarnwick AI "
    "à son démarrage (elle contient ?token=...).";

int _pick_free_port(int start, int tries) {
  for (int port = start; port < start + tries; ++port)
    if (port > 0 && port < 65536 && can_bind(port)) return port;
  throw std::runtime_error("Aucun port libre entre " + std::to_string(start) + " et " + std::to_string(start + tries));
}

LocalServer::LocalServer(std::filesystem::path ui_dir)
    : ui_dir_(std::move(ui_dir)), server_(std::make_unique<BoundedServer>()), token_(new_token()), cookie_id_(new_token(8)) {
  // A client that goes away must not end the process.
  platform::prepare_process();
  server_->new_task_queue = [] { return new ThreadPerConnection; };
  server_->set_keep_alive_max_count(1);  // one request per connection
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"}});
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::add_router(Router router) { routers_.push_back(std::move(router)); }
void LocalServer::add_stop_hook(std::function<void()> hook) { stop_hooks_.push_back(std::move(hook)); }

int LocalServer::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("Impossible d'ouvrir un port sur 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("Impossible d'ouvrir le port " + std::to_string(port) + " sur 127.0.0.1");
    port_ = port;
  }
  return port_;
}

void LocalServer::start() {
  accept_thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running() && !stopped_) std::this_thread::yield();
}

void LocalServer::stop_accepting() { server_->stop(); }

void LocalServer::stop() {
  if (stopped_.exchange(true)) return;
  server_->stop();
  for (auto& hook : stop_hooks_) {
    try {
      hook();
    } catch (...) {
    }
  }
  if (accept_thread_.joinable()) accept_thread_.join();
}

std::string LocalServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string LocalServer::entry_url(const std::string& path_and_query) const {
  const char* join = path_and_query.find('?') == std::string::npos ? "?" : "&";
  return base_url() + path_and_query + join + "token=" + token_;
}

std::string LocalServer::cookie_name() const { return "tarnwick_" + cookie_id_; }
std::string LocalServer::access_cookie() const { return cookie_name() + "=" + token_; }

bool LocalServer::has_token(const httplib::Request& req, httplib::Response& res) const {
  if (req.has_header(kTokenHeader) && same_secret(req.get_header_value(kTokenHeader), token_)) return true;
  // The browser's own loads (pages, scripts, the worker, a reload) bring
  // no header: the cookie stands for the token there, and only there.
  if ((req.method == "GET" || req.method == "HEAD") && !is_data_route(req.path)) {
    if (cookie_holds(req, cookie_name(), token_)) return true;
    auto it = req.params.find("token");
    if (it != req.params.end() && same_secret(it->second, token_)) {
      res.set_header("Set-Cookie", access_cookie() + "; Path=/; HttpOnly; SameSite=Strict");
      return true;
    }
  }
  return false;
}

bool LocalServer::allowed(const httplib::Request& req, httplib::Response& res) const {
  const std::string port = std::to_string(port_);
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    reply_error(res, 403, "Hote non autorise : " + host);
    return false;
  }
  if (req.method == "POST" || req.method == "PUT" || req.method == "DELETE") {
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
        reply_error(res, 403, "Origine non autorisee : " + origin);
        return false;
      }
    }
  }
  if (!has_token(req, res)) {
    // A page load gets the HTML page, a script the JSON error.
    if (req.method == "GET" && !is_data_route(req.path))
      reply_html_error(res, 403, kTokenRefusal);
    else
      reply_error(res, 403, kTokenRefusal);
    return false;
  }
  // Every route takes a small JSON body sent with its length; a body of
  // unknown length (chunked) is not read at all.
  if (req.has_header("Transfer-Encoding")) {
    reply_error(res, 411, "Longueur de requête requise (Content-Length)");
    return false;
  }
  if (req.has_header("Content-Length")) {
    auto length = parse_int(req.get_header_value("Content-Length"));
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > kMaxBodyBytes) {
      reply_error(res, 413, "Requête trop volumineuse (limite : 1 Mo)");
      return false;
    }
  }
  return true;
}

void LocalServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  try {
    for (const auto& router : routers_)
      if (router(req, res)) return;
    if (req.method == "GET" || req.method == "HEAD") return serve_static(ui_dir_, req.path, res);
    reply_error(res, 404, "unknown " + req.method + " " + req.path);
  } catch (const std::exception& e) {
    res = httplib::Response();
    reply_error(res, 500, e.what());
  } catch (...) {
    res = httplib::Response();
    reply_error(res, 500, "erreur inconnue");
  }
}

}  // namespace tarnwick::cli::server
