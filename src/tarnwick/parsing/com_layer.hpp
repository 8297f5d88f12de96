#pragma once
// Object extraction through the Access automation interface: one private
// Access process per database, queries, relations, table definitions, VBA
// modules, forms, reports and macros, each object under its own guard.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/access/automation.hpp"
#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

struct ExtractOptions {
  // The retry pause (seconds); by default the thread sleeps.
  std::function<void(double seconds)> pause;
  // A monotonic clock in seconds, for the slow-object timer and com_time_s;
  // by default std::chrono::steady_clock.
  std::function<double()> clock;
  // The backend that launches Access; by default the one the setting
  // TARNWICK_ACCESS_BACKEND names.
  access::AccessBackend* backend = nullptr;
  // Where private temporary folders are created; by default the system's
  // temporary folder.
  std::string temp_root;
  // Called before and after each collection walk (COM_COLLECTIONS order),
  // with the result as it stands; never called when the database did not
  // open. Lets the extraction child hand over each collection once read.
  std::function<void(std::string_view collection, const ComExtractResult& so_far)> on_collection_begin;
  std::function<void(std::string_view collection, const ComExtractResult& so_far)> on_collection_end;
};

// The collections of the object extraction in the order they are read, with
// the error kind recorded when the whole collection fails.
struct ComCollection {
  const char* name;
  const char* failure_kind;
};
inline constexpr ComCollection COM_COLLECTIONS[] = {
    {"queries", "queries_collection_failed"}, {"relations", "relations_collection_failed"},
    {"tabledefs", "tabledefs_collection_failed"}, {"modules", "vbproject_failed"},
    {"forms", "forms_collection_failed"},     {"reports", "reports_failed"},
    {"macros", "macros_collection_failed"}};

// Reads every object of one database. Problems with the database and its
// objects are recorded in the result's errors; only a failure to obtain the
// DAO database after a successful open reaches the caller, after Access has
// been closed. Progress lines go to console.out, slow-object warnings to
// console.err.
ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console,
                             const ExtractOptions& options = {});

// ---- helpers, exposed for the tests ----
namespace com_layer {

inline constexpr int MAX_RETRIES = 2;
inline constexpr double RETRY_DELAY = 2.0;

// Failures worth another attempt: automation errors and operating-system
// (file, I/O) errors.
inline bool _is_retryable(const std::exception& e) {
  return dynamic_cast<const access::AutomationError*>(&e) || dynamic_cast<const access::OsError*>(&e) ||
         dynamic_cast<const std::system_error*>(&e);
}

// Runs `op` up to MAX_RETRIES + 1 times, pausing RETRY_DELAY seconds before
// each new attempt; retries only retryable failures, and passes the last
// failure on. Prints nothing.
template <class Op>
auto _with_retry(Op&& op, const std::function<void(double)>& pause) -> decltype(op()) {
  for (int attempt = 0;; ++attempt) {
    try {
      return op();
    } catch (const std::exception& e) {
      if (attempt >= MAX_RETRIES || !_is_retryable(e)) throw;
    }
    pause(RETRY_DELAY);
  }
}

// "Slow extraction (<s>s > <threshold>s) of <label>"
std::string _slow_line(double seconds, double threshold, const std::string& label);

// Runs `op` on this thread; when it took longer than `threshold` seconds,
// writes the slow-extraction warning on console.err. A failure is passed on.
template <class Op>
auto _with_timeout(Op&& op, double threshold, const std::string& label, Console& console,
                   const std::function<double()>& clock) -> decltype(op()) {
  const double start = clock();
  auto result = op();
  const double elapsed = clock() - start;
  if (elapsed > threshold) console.err(_slow_line(elapsed, threshold, label));
  return result;
}

// "    > <label>: 0/<count>" before a walk (nothing when count <= 0).
void _progress_start(const std::string& label, long long count, Console& console);
// "    > <label>: <pos>/<count>  (<pct>%)" when pos is a multiple of step or
// equals count (nothing when count <= 0).
void _progress(const std::string& label, long long position, long long count, long long step, Console& console);

struct LinkClass {
  std::string link_type;
  std::optional<std::string> source_kind;  // absent for a local table
  std::string source_db;
};
LinkClass _classify_link(const std::string& connect);

// DAO Field.Type code -> type name ("DAO_<code>" for unknown codes).
std::string _dao_type_name(long long code);
std::vector<DaoColumn> _extract_columns_dao(access::TableDef& table);

// The text of a file written by SaveAsText, whatever its encoding.
std::string _decode_savetext_file(const std::string& path);
std::string _sanitize_filename(const std::string& name);

// A fresh private (0700) folder under `root` (the system's temporary folder
// when empty), named "<prefix>XXXXXX". Throws access::OsError.
std::string _make_private_dir(const std::string& prefix, const std::string& root = std::string());

std::string _save_query_as_text(access::Application& app, const std::string& name, const std::string& folder);

}  // namespace com_layer
}  // namespace tarnwick
