#pragma once
// The published front-end files (from the npm packages installed by the
// setup script) and a local mirror that serves them under /ajax/libs/...
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tarnwick/cli/vendor_bootstrap.hpp"

namespace tarnwick::testing {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Where a published copy of a vendor file lies: the npm package, or the copy
// the setup script put in ui/vendor/. Empty when neither exists.
inline std::filesystem::path published_copy(std::string_view name) {
  const std::filesystem::path root = TARNWICK_SOURCE_DIR;
  const std::filesystem::path dist = std::string(name) == "cytoscape.min.js" ? root / "node_modules/cytoscape/dist"
                                                                             : root / "node_modules/sql.js/dist";
  for (const auto& p : {dist / std::string(name), root / "ui/vendor" / std::string(name)})
    if (std::filesystem::exists(p)) return p;
  return {};
}

// The three published files by name; nullopt when one is missing (no npm install).
inline std::optional<std::map<std::string, std::string>> published_files() {
  std::map<std::string, std::string> files;
  for (const auto& f : cli::VENDOR_FILES) {
    auto p = published_copy(f.name);
    if (p.empty()) return std::nullopt;
    files[std::string(f.name)] = read_bytes(p);
  }
  return files;
}

// Serves content by path on 127.0.0.1 (ephemeral port) and counts requests.
class Mirror {
 public:
  Mirror() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      auto it = content_.find(req.path);
      if (it == content_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Mirror() {
    server_.stop();
    thread_.join();
  }
  void serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mu_);
    content_[path] = std::move(bytes);
  }
  void serve_published(const std::map<std::string, std::string>& files) {
    for (const auto& f : cli::VENDOR_FILES) serve(std::string(f.cdn_path), files.at(std::string(f.name)));
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  int total_hits() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [_, c] : hits_) n += c;
    return n;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::string> content_;
  std::map<std::string, int> hits_;
};

}  // namespace tarnwick::testing
