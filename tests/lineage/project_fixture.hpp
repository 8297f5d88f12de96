#pragma once
// A throw-away project file created by the store (base tables, project row)
// and filled with plain SQL, so that tests can also write what the store
// never would (malformed properties, missing tables).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/storage/store.hpp"

namespace tarnwick::testing {

class TempProject {
 public:
  TempProject() {
    dir_ = platform::make_private_folder(std::filesystem::temp_directory_path(), "tw_analysis_");
    path_ = (dir_ / "projet.twproj").string();
    storage::ProjectStore(path_).init("Test");
  }
  ~TempProject() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  const std::string& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Test connections skip the disk syncs; the code under test opens its own.
  sql::Db open() const {
    sql::Db db(path_, false);
    db.exec("PRAGMA synchronous=OFF");
    return db;
  }

  std::int64_t source(const std::string& display_name) {
    auto db = open();
    auto st = db.prepare(
        "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
        "scan_status) VALUES (?, ?, 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
    st.bind(1, display_name).bind(2, display_name + ".accdb");
    st.run();
    return db.last_insert_id();
  }

  std::int64_t object(std::int64_t source_id, const std::string& kind, const std::string& name,
                      std::optional<std::string> properties = std::nullopt,
                      std::optional<std::string> content = std::nullopt,
                      std::optional<std::int64_t> parent = std::nullopt) {
    auto db = open();
    auto st = db.prepare(
        "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
        "VALUES (?, ?, ?, lower(?), ?, ?, ?)");
    st.bind(1, source_id).bind(2, kind).bind(3, name).bind(4, name).bind(5, parent).bind(6, properties).bind(7, content);
    st.run();
    return db.last_insert_id();
  }

  // A table with one column object per name.
  std::int64_t table(std::int64_t source_id, const std::string& name, const std::vector<std::string>& columns,
                     std::optional<std::string> properties = std::nullopt) {
    std::int64_t id = object(source_id, "table", name, std::move(properties));
    for (const auto& c : columns) object(source_id, "column", c, std::nullopt, std::nullopt, id);
    return id;
  }

  void edge(std::int64_t from, std::int64_t to, const std::string& kind = "uses_table") {
    auto db = open();
    auto st = db.prepare("INSERT INTO edges (source_obj_id, target_obj_id, edge_kind, confidence) VALUES (?, ?, ?, 1.0)");
    st.bind(1, from).bind(2, to).bind(3, kind);
    st.run();
  }

  std::int64_t count(const std::string& sql) const {
    auto db = open();
    auto st = db.prepare(sql);
    st.step();
    return st.int64(0);
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// `s` written `n` times: long texts for the cut-length tests.
inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace tarnwick::testing
