#include "tarnwick/cli/server/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <stdexcept>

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

bool can_bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int _pick_free_port(int start, int tries) {
  for (int port = start; port < start + tries; ++port)
    if (port > 0 && port < 65536 && can_bind(port)) return port;
  throw std::runtime_error("Aucun port libre entre " + std::to_string(start) + " et " + std::to_string(start + tries));
}

LocalServer::LocalServer(std::filesystem::path ui_dir) : ui_dir_(std::move(ui_dir)) {
  // A client that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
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
