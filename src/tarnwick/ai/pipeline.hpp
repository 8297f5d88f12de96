#pragma once
// The enrichment run: chooses the objects of a project file, sends them in
// batches to an AI client (several batches in flight on worker threads) and
// writes the answers: business descriptions into object_descriptions,
// process suggestions into object_processes (accepted at or above the
// threshold, pending below), unknown process names as new processes.
// Assignments made by the user or the seed data are never overwritten.
// Worker threads only talk to the AI client; the connection, the counters
// and the console stay on the calling thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/ai/client.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::ai {

inline const std::vector<std::string> CLASSIFIABLE_KINDS = {"table", "query", "form", "report", "module", "macro"};

struct EnrichConfig {
  int batch_size = 10;
  double auto_accept_threshold = 0.9;
  std::optional<int> limit;  // set and above 0: only the first `limit` objects
  std::vector<std::string> include_kinds = CLASSIFIABLE_KINDS;
  bool verbose = true;
  bool describe_only = false;
  bool force_redescribe = false;
  int workers = 4;  // below 1 counts as 1
};

struct EnrichStats {
  std::int64_t total_objects = 0;
  std::int64_t batches = 0;
  std::int64_t suggestions = 0;
  std::int64_t descriptions_inserted = 0;
  std::int64_t descriptions_updated = 0;
  std::int64_t descriptions_skipped = 0;
  std::int64_t accepted = 0;
  std::int64_t pending = 0;
  std::int64_t skipped = 0;
  std::int64_t errors = 0;
  // Process name as the AI wrote it -> suggestions written, first-counted order.
  std::vector<std::pair<std::string, std::int64_t>> by_process;
  double elapsed_s = 0.0;
  int workers = 1;

  // The statistics map: keys in the order above.
  Json to_json() const;
  // Requests were sent and none was answered (a write error needs an
  // answer): a wrong key or a service down, not a partial run.
  bool every_request_failed() const { return batches == 0 && errors > 0; }
};

// Throws std::runtime_error ".twproj introuvable : {path}" for a missing
// file; database errors outside the writes of one answer end the run and
// reach the caller. Failed requests are counted and the run goes on.
EnrichStats enrich_project(const std::string& twproj_path, AIClient& client, const EnrichConfig& config = {},
                           Console& console = process_console());

// The steps, on the run's one connection.
struct TaxonomyEntry {
  std::int64_t id = 0;
  std::string name;
  std::string description;
};
std::vector<TaxonomyEntry> _load_taxonomy(sql::Db& db);
std::vector<std::int64_t> _enumerate_objects(sql::Db& db, const EnrichConfig& config);
std::optional<ObjectContext> _build_context(sql::Db& db, std::int64_t object_id);
// A run creates at most this many processes: past it, a suggestion naming a
// process the taxonomy lacks is skipped (a reply could name thousands).
inline constexpr int MAX_NEW_PROCESSES_PER_RUN = 50;
// The taxonomy entry whose name matches `name` as storage::process_name_key
// compares them (case and accents ignored; the exact spelling first), or
// nullptr.
const TaxonomyEntry* _match_process(const std::vector<TaxonomyEntry>& taxonomy, std::string_view name);
// The process of that name (see _match_process), created when missing; with
// `creations_left`, nullopt instead of creating once it is 0 (it is counted
// down at each creation).
std::optional<std::int64_t> _ensure_process(sql::Db& db, std::vector<TaxonomyEntry>& taxonomy, const std::string& name,
                                            int* creations_left = nullptr);
// "inserted", "updated" or "skipped".
std::string _write_description(sql::Db& db, std::int64_t object_id, const std::string& text, const std::string& model,
                               bool force);
// "accepted", "pending", "skipped", or "refused" when the process would be a
// new one past `creations_left` (see _ensure_process).
std::string _write_suggestion(sql::Db& db, std::vector<TaxonomyEntry>& taxonomy, const Suggestion& suggestion,
                              double threshold, int* creations_left = nullptr);

}  // namespace tarnwick::ai
