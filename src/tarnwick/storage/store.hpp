#pragma once
// ProjectStore: the one writer that creates a project file and fills its base
// tables during a scan. It owns one SQLite connection; the add operations
// write inside an implicit transaction that init, start_run, end_run, commit
// and close commit. Every statement is prepared once per open connection.
//
// Usage:
//   storage::ProjectStore store(path);
//   store.init("Audit", "ACME");          // replaces any file at path
//   auto src = store.add_source("Clients", "in/Clients.accdb", 123456);
//   auto t = store.add_object(src, "table", "Clients", std::nullopt,
//                             Json{{"link_type", "local"}, {"linked", false}});
//   store.commit();
//   // leaving the scope closes (and commits)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnwick/common/clock.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick::storage {

using tarnwick::normalize_name;

// The store's clock: current UTC time, 2026-03-01T14:05:09+00:00.
inline std::string _now_iso() { return now_iso(); }

// Error of the store's own (operations on a closed store, lost identities).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// open() on a path without a file: "Projet introuvable : <path>".
class ProjectNotFound : public StoreError {
 public:
  using StoreError::StoreError;
};

inline constexpr const char* STORE_NOT_OPEN = "Store non ouvert. Appeler init() ou open() d'abord.";

// The base-schema script: schema.sql beside the running executable when
// present, else the copy compiled into the program.
std::string base_schema_sql();

// The stored form of an object's name in objects.normalized_name:
// normalize_name, with a shortcut for pure ASCII names and a bounded memo of
// the others. One per thread (it keeps its memo).
class NameNormalizer {
 public:
  std::string operator()(std::string_view name);

 private:
  std::unordered_map<std::string, std::string> memo_;  // non-ASCII names only
};

// Store form of a map argument: absent (null) and empty objects give no
// text (NULL), anything else its JSON text.
std::optional<std::string> stored_map_text(const Json& value);

class ProjectStore {
 public:
  explicit ProjectStore(std::filesystem::path path);
  ~ProjectStore();  // close(), errors swallowed
  ProjectStore(ProjectStore&&) noexcept;
  ProjectStore& operator=(ProjectStore&&) noexcept;
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const;

  // The open connection; throws StoreError(STORE_NOT_OPEN) when closed.
  sql::Db& conn();

  // Deletes any file at path, creates the
  // parent folders, runs the base schema (foreign keys off), writes the
  // project row, commits. An already open connection is closed first.
  ProjectStore& init(std::string_view project_name, std::optional<std::string_view> client = std::nullopt);
  // Opens an existing file with foreign keys on; ProjectNotFound when absent.
  ProjectStore& open();
  // Commits, finalises the statements and closes; nothing when closed.
  void close();
  // Commits the pending writes (no-op when none are pending).
  void commit();
  // Whether each commit is durable on its own (the default). A writer whose
  // file is thrown away when it does not finish (a scan under a temporary
  // name) turns it off meanwhile: from then on commit() leaves the
  // transaction open, so that everything written until durability is turned
  // back on is one transaction, with its journal in memory. Turning it back
  // on commits that transaction; the next commit waits for the disk, and
  // with it every page written so far. Turning it off commits first.
  void set_durable_commits(bool durable);

  std::int64_t add_source(std::string_view display_name, std::string_view original_path, std::int64_t size_bytes,
                          double schema_time_s = 0.0, double com_time_s = 0.0, std::string_view scan_status = "ok");

  // Inserts unless the identity (source, kind, name, parent) exists; returns
  // the new or the existing id (an existing row is left unchanged).
  // properties: a JSON object; null or {} stores NULL. content: as given.
  std::int64_t add_object(std::int64_t source_id, std::string_view kind, std::string_view name,
                          std::optional<std::int64_t> parent_id = std::nullopt, const Json& properties = Json(),
                          std::optional<std::string_view> content = std::nullopt);

  // add_object with the stored forms already made (the normalized name as
  // NameNormalizer gives it, the properties as stored_map_text gives them),
  // so that another thread can make them.
  std::int64_t add_object_text(std::int64_t source_id, std::string_view kind, std::string_view name,
                               std::string_view normalized_name, std::optional<std::int64_t> parent_id,
                               std::optional<std::string_view> properties, std::optional<std::string_view> content);

  std::optional<std::int64_t> find_object(std::int64_t source_id, std::string_view kind, std::string_view name,
                                          std::optional<std::int64_t> parent_id = std::nullopt);

  std::int64_t add_edge(std::int64_t source_obj_id, std::int64_t target_obj_id, std::string_view edge_kind,
                        double confidence = 1.0, const Json& context = Json());

  // add_edge with the context's stored form already made (stored_map_text).
  std::int64_t add_edge_text(std::int64_t source_obj_id, std::int64_t target_obj_id, std::string_view edge_kind,
                             double confidence, std::optional<std::string_view> context);

  std::int64_t add_scan_error(std::int64_t source_id, std::string_view phase, std::string_view error_kind,
                              std::optional<std::string_view> object_name = std::nullopt,
                              std::optional<std::string_view> message = std::nullopt);

  // One add_scan_error per entry: kind ("unknown" when empty), name when
  // non-empty else table else NULL, message. Returns the rows inserted.
  int bulk_add_scan_errors(std::int64_t source_id, std::string_view phase, const std::vector<ExtractError>& errors);

  // Inserts a "running" run row and commits.
  std::int64_t start_run();
  // Sets ended_at, status, sources_count and details (null or {} -> NULL); commits.
  void end_run(std::int64_t run_id, std::string_view status, std::int64_t sources_count,
               const Json& details = Json());

  // Ten counts in this order: sources, objects, tables, queries, forms,
  // reports, macros, modules, columns, edges.
  Json stats();

 private:
  struct Conn;
  sql::Stmt& stmt(int which);
  void begin_if_needed();

  std::filesystem::path path_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace tarnwick::storage
