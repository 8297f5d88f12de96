#include "tarnwick/cli/server/local_server.hpp"


#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/server/http_json.hpp"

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

// 32 random bytes from the kernel, as 64 hexadecimal digits.
std::string new_token() {
  unsigned char bytes[32];
  if (!platform::system_random(bytes, sizeof bytes)) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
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

// The value of one cookie of the request's Cookie headers; empty when absent.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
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
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
  }
  return {};
}

}  // namespace

const char* const kTokenRefusal =
    "Accès refusé : jeton d'accès absent ou invalide. Ouvrez l'adresse complète affichée par Tarnwick AI "
    "à son démarrage (elle contient ?token=...).";

int _pick_free_port(int start, int tries) {
  for (int port = start; port < start + tries; ++port)
    if (port > 0 && port < 65536 && can_bind(port)) return port;
  throw std::runtime_error("Aucun port libre entre " + std::to_string(start) + " et " + std::to_string(start + tries));
}

LocalServer::LocalServer(std::filesystem::path ui_dir) : ui_dir_(std::move(ui_dir)), token_(new_token()) {
  // A client that goes away must not end the process.
  platform::prepare_process();
  server_.new_task_queue = [] { return new ThreadPerConnection; };
  server_.set_keep_alive_max_count(1);  // one request per connection
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::add_router(Router router) { routers_.push_back(std::move(router)); }
void LocalServer::add_stop_hook(std::function<void()> hook) { stop_hooks_.push_back(std::move(hook)); }

int LocalServer::bind(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("Impossible d'ouvrir un port sur 127.0.0.1");
  } else {
    if (!server_.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("Impossible d'ouvrir le port " + std::to_string(port) + " sur 127.0.0.1");
    port_ = port;
  }
  return port_;
}

void LocalServer::start() {
  accept_thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running() && !stopped_) std::this_thread::yield();
}

void LocalServer::stop_accepting() { server_.stop(); }

void LocalServer::stop() {
  if (stopped_.exchange(true)) return;
  server_.stop();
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

std::string LocalServer::cookie_name() const { return "tarnwick_token_" + std::to_string(port_); }
std::string LocalServer::access_cookie() const { return cookie_name() + "=" + token_; }

bool LocalServer::has_token(const httplib::Request& req, httplib::Response& res) const {
  if (same_secret(cookie_value(req, cookie_name()), token_)) return true;
  // The first page load brings the token in its address; the page keeps it
  // as a cookie that scripts cannot read and other sites never send.
  if (req.method == "GET" || req.method == "HEAD") {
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
    if (req.method == "GET" && req.path.rfind("/api/", 0) != 0)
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
