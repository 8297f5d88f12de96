/*
 * Serves one scripted reply at /api/version from a background thread and records the request count
 * and latest User-Agent, with one mutex guarding what the handler shares with the test thread.
 */
#pragma once
// A scripted HTTP server on 127.0.0.1 for the update-check tests.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::testing {

class VersionServer {
 public:
  VersionServer() {
    server_.Get("/api/version", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++requests_;
      user_agent_ = req.get_header_value("User-Agent");
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Binding before the thread starts gives url() its final port by the time construction ends.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~VersionServer() {
    // stop() has to precede join(): it ends listen_after_bind(), in which the thread is blocked.
    server_.stop();
    thread_.join();
  }

  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/version"; }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string user_agent() {
    std::lock_guard lock(mu_);
    return user_agent_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  int requests_ = 0;
  std::string user_agent_;
};

}  // namespace tarnwick::testing
