#pragma once
// The scan of one Access database into an open project store: both
// extractions, the source row, its extraction errors, every object, the
// formal and the reconstructed relations. Each step runs inside a phase guard
// so that one failure never stops the scan.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/extractor.hpp"
#include "tarnwick/parsing/records.hpp"
#include "tarnwick/storage/store.hpp"

namespace tarnwick {

// Phase labels, in the order the phases run; a failed phase is recorded
// under its label.
inline constexpr const char* PHASE_EXTRACT_SCHEMA = "extract_schema (odbc)";
inline constexpr const char* PHASE_EXTRACT_COM = "extract_com (VBA/forms/reports/macros)";
inline constexpr const char* PHASE_TABLES = "persist tables (COM tabledefs)";
inline constexpr const char* PHASE_COLUMNS = "persist columns/indexes";
inline constexpr const char* PHASE_QUERIES = "persist queries";
inline constexpr const char* PHASE_MODULES = "persist modules VBA";
inline constexpr const char* PHASE_FORMS = "persist forms";
inline constexpr const char* PHASE_REPORTS = "persist reports";
inline constexpr const char* PHASE_MACROS = "persist macros";
inline constexpr const char* PHASE_RELATIONS = "persist formal relations";
inline constexpr const char* PHASE_IMPLICIT = "reconstruct implicit relations (JOIN parsing)";

// Counters of one scan, in this member order.
struct ScanCounters {
  long long tables_total = 0;
  long long tables_local = 0;
  long long tables_linked_odbc = 0;
  long long tables_linked_accdb = 0;
  long long tables_linked_other = 0;
  long long queries = 0;
  long long forms = 0;
  long long reports = 0;
  long long macros = 0;
  long long modules = 0;
  long long relations = 0;
  long long implicit_relations = 0;
  long long errors = 0;
  long long phase_failures = 0;

  // (member, value) in member order.
  std::vector<std::pair<std::string, long long>> items() const;
};

// One failed phase: its label and the error text.
struct PhaseFailure {
  std::string phase;
  std::string error;
};

// The phase guard: prints "  > phase: <label>", runs `block`; when it throws,
// prints the failure line, writes the error's trace to the error stream,
// appends {label, text} to `failures`, and returns normally.
void _phase(std::string_view label, std::vector<PhaseFailure>& failures, Console& console,
            const std::function<void()>& block);

// "failed" on any password refusal, else "workgroup" for a workgroup
// information file, else "partial" on any error, else "ok".
std::string _compute_status(const SchemaExtractResult& schema, const ComExtractResult& com);

// Scans one database into `store` (one commit at the end). Errors outside
// the phases (the source row, the recording of extraction errors) propagate.
// It is extract_base followed by persist_base.
ScanCounters scan_one(storage::ProjectStore& store, const std::filesystem::path& db_path, double timeout_seconds,
                      Extractor& extractor, Console& console);

// What the two extractions of one database gave, waiting to be persisted.
struct ExtractedBase {
  std::filesystem::path db_path;
  SchemaExtractResult schema;
  ComExtractResult com;
  std::vector<PhaseFailure> failures;  // extraction phases that failed
  // The controls of each form and report (com.forms, com.reports) as they
  // are stored, JSON text, built by extract_base on its own thread so that
  // the thread that persists does not; empty when not prepared.
  std::vector<std::string> form_controls;
  std::vector<std::string> report_controls;
};

// The first half of a scan: the database's header line, both extractions
// under their phase guards, and the non-fatal error counts. Touches no store,
// so it can run on another thread than the one that persists.
ExtractedBase extract_base(const std::filesystem::path& db_path, double timeout_seconds, Extractor& extractor,
                           Console& console);

// The rows of one database in the form the store writes them, made from an
// ExtractedBase on any thread (JSON texts, normalized names, the objects'
// identities resolved): the thread that persists only steps statements.
// Objects and edges name objects by their place in `objects`, plus one.
struct PreparedRows {
  struct Object {
    std::string kind;
    std::string name;
    std::string normalized_name;
    std::int64_t parent = 0;  // 0: none
    std::optional<std::string> properties;
    std::optional<std::string> content;
  };
  struct Edge {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string kind;
    double confidence = 1.0;
    std::optional<std::string> context;
  };
  struct Error {
    std::string phase;
    std::string kind;
    std::optional<std::string> object_name;
    std::optional<std::string> message;
  };
  std::string display_name;
  std::string original_path;
  std::int64_t size_bytes = 0;
  double schema_time_s = 0.0;
  double com_time_s = 0.0;
  std::string scan_status;
  std::optional<std::string> source_properties;
  std::vector<VbaReferenceEntry> vba_references;
  std::vector<Error> errors;  // in the order they are written
  std::vector<Object> objects;
  std::vector<Edge> edges;
};

// A database ready to be written: its rows, the console lines persisting it
// prints, its counters, and the extraction itself (kept: when the store
// refuses a prepared row, the database is persisted again the long way, one
// object at a time, so that the refusal costs that object alone).
struct PreparedBase {
  std::unique_ptr<ExtractedBase> extracted;
  PreparedRows rows;
  std::vector<std::pair<bool, std::string>> lines;  // (is error stream, text)
  ScanCounters counters;
};

// Makes the rows of `base`. Touches no store. Errors outside the phases (the
// database's file gone) propagate, as persist_base would throw them.
PreparedBase prepare_base(ExtractedBase base);

// The second half: the source row, its extraction errors, every object and
// relation, one commit, the counter lines. The prepared form only steps the
// store's statements (inside a savepoint; a refused row rolls the database
// back and persists it from its extraction instead).
ScanCounters persist_base(storage::ProjectStore& store, PreparedBase prepared, Console& console);
ScanCounters persist_base(storage::ProjectStore& store, ExtractedBase base, Console& console);

// "{'tables_total': 3, 'tables_local': 2, ...}"
std::string render_counters(const ScanCounters& counters);

}  // namespace tarnwick
