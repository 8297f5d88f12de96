#pragma once
// Shared pieces of the local-server tests: a small migrated project file and
// an HTTP client on the server under test.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

namespace tarnwick::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw_server_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A project with two tables (ids in table_a, table_b) and the ten default processes.
struct SmallProject {
  fs::path file;
  std::int64_t table_a = 0, table_b = 0;
  explicit SmallProject(const fs::path& path) : file(path) {
    {
      storage::ProjectStore store(file);
      store.init("Essai");
      auto src = store.add_source("Ventes", "/tmp/Ventes.accdb", 1024);
      table_a = store.add_object(src, "table", "Clients");
      table_b = store.add_object(src, "table", "Commandes");
      store.close();
    }
    NullConsole quiet;
    storage::migrate_twproj(file, quiet);
  }
};

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  Json json() const { return parse_json(body); }
};

inline Reply to_reply(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.content_type = r->get_header_value("Content-Type");
  out.headers = r->headers;
  return out;
}

// The access token of the server on each port, sent by call() in the
// X-Tarnwick-Token header with every request that does not bring its own.
inline std::map<int, std::string>& access_tokens() {
  static std::map<int, std::string> tokens;
  return tokens;
}
inline void remember_access(int port, const std::string& token) { access_tokens()[port] = token; }
inline httplib::Headers access_headers(int port) { return {{"X-Tarnwick-Token", access_tokens()[port]}}; }

// One request per call; `method` is GET, POST, PUT or DELETE.
inline Reply call(int port, const std::string& method, const std::string& path, const std::string& body = "",
                  httplib::Headers headers = {}) {
  if (!headers.count("X-Tarnwick-Token") && access_tokens().count(port))
    headers.emplace("X-Tarnwick-Token", access_tokens()[port]);
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  if (method == "GET") return to_reply(cli.Get(path, headers));
  if (method == "POST") return to_reply(cli.Post(path, headers, body, "application/json"));
  if (method == "PUT") return to_reply(cli.Put(path, headers, body, "application/json"));
  if (method == "DELETE") return to_reply(cli.Delete(path, headers, body, "application/json"));
  return {};
}

}  // namespace tarnwick::testing
