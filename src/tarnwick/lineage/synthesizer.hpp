#pragma once
// Lineage layer 2: for every business process with accepted objects, a
// dossier (brief) built from the project file — objects and their AI
// descriptions, detected inputs and outputs, extracts of action queries and
// VBA — is sent to the AI client with a fixed system prompt, and the four
// Markdown sections of the reply are stored in process_analysis. Worker
// threads only exchange messages; briefs, writes, counters and console lines
// stay on the calling thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/ai/client.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::lineage {

extern const std::string_view SYNTH_SYSTEM_PROMPT;

struct SynthResult {
  std::int64_t process_id = 0;
  std::string process_name;
  std::string inputs_md, outputs_md, rules_md, flow_md;
  std::optional<std::string> error;
};

struct SynthStats {
  std::int64_t total_processes = 0;  // processes with at least one accepted object
  std::int64_t synthesized = 0;
  std::int64_t skipped_empty = 0;
  std::int64_t errors = 0;
  double elapsed_s = 0.0;
  // Every brief sent came back as an error.
  bool every_request_failed() const { return synthesized == 0 && errors > 0; }
};

// Throws std::runtime_error ".twproj introuvable : {path}" for a missing
// file; database errors end the run and reach the caller. A failed exchange
// or an unreadable reply is counted for its process only.
SynthStats synthesize_all(const std::string& twproj_path, ai::AIClient& client, int workers = 4, bool force = false,
                          bool verbose = true, Console& console = process_console());

// The dossier of one process; empty when it has no accepted object.
std::string _build_process_brief(sql::Db& db, std::int64_t process_id, const std::string& name,
                                 const std::string& description);

// Reads one synthesis reply (a JSON object with the four sections).
SynthResult parse_synthesis_reply(std::int64_t process_id, const std::string& name, const std::string& reply);

}  // namespace tarnwick::lineage
