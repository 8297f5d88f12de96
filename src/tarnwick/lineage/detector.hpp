#pragma once
// Lineage layer 1: deterministic detection of every object's data inputs and
// outputs (linked tables, query SQL, form record sources, VBA code, macro
// text), written into object_io.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::lineage {

// One detected input or output, not yet written.
struct IORow {
  std::int64_t object_id = 0;
  std::string direction;  // "input" | "output"
  std::string mechanism;
  std::optional<std::string> target;
  std::optional<std::string> evidence;
  double confidence = 1.0;
};

// Counters of one run.
struct DetectionStats {
  std::int64_t tables_scanned = 0;
  std::int64_t queries_scanned = 0;
  std::int64_t forms_scanned = 0;
  std::int64_t modules_scanned = 0;
  std::int64_t macros_scanned = 0;
  std::int64_t io_rows_inserted = 0;
  std::int64_t column_rows = 0;  // column_io rows written (the table is replaced on each run)
  // Rows detected per mechanism (before de-duplication), in first-counted order.
  std::vector<std::pair<std::string, std::int64_t>> by_mechanism;

  void bump(const std::string& mechanism);
  // Adds what `other` counted, its mechanisms as if bumped here in the
  // same order.
  void add(const DetectionStats& other);
  std::int64_t count(const std::string& mechanism) const;
};

// Runs the five rule families on the project file and writes object_io in
// one transaction. Throws std::runtime_error (".twproj introuvable : ...",
// or a database error) and leaves object_io as it was on failure.
DetectionStats detect_all(const std::string& twproj_path, bool reset = false, bool verbose = true,
                          Console& console = process_console());

// Rule families: read the open connection, never commit.
std::vector<IORow> _detect_table_io(sql::Db& db, DetectionStats& stats);
std::vector<IORow> _detect_query_io(sql::Db& db, DetectionStats& stats);
std::vector<IORow> _detect_form_io(sql::Db& db, DetectionStats& stats);
// Reports with a record source (run with the forms).
std::vector<IORow> _detect_report_io(sql::Db& db, DetectionStats& stats);
// What the row sources of list and combo boxes read (run with the forms).
std::vector<IORow> _detect_row_source_io(sql::Db& db, DetectionStats& stats);
std::vector<IORow> _detect_module_io(sql::Db& db, DetectionStats& stats);
std::vector<IORow> _detect_macro_io(sql::Db& db, DetectionStats& stats);

// The same rules applied to one object's text (used by the rule families).
std::vector<IORow> query_rows(std::int64_t object_id, std::string_view sql, DetectionStats& stats);
std::vector<IORow> module_rows(std::int64_t object_id, std::string_view code, DetectionStats& stats);
std::vector<IORow> macro_rows(std::int64_t object_id, std::string_view text, DetectionStats& stats);

// Applies a text rule to the content of every object of `kind` whose content
// is not null, in id order: each such object is counted in `scanned`, empty
// contents are skipped.
using TextRule = std::vector<IORow> (*)(std::int64_t object_id, std::string_view text, DetectionStats& stats);
std::vector<IORow> rows_over_contents(sql::Db& db, std::string_view kind, std::int64_t& scanned, TextRule rule,
                                      DetectionStats& stats);

// Trims a raw table name and drops one surrounding pair of [ ], " or `.
std::string _clean_table_name(std::string_view raw);
// Evidence extract around a match given in byte offsets; the radius counts
// characters. Line ends become spaces, white space runs collapse, trimmed.
std::string _snippet(std::string_view text, size_t start, size_t end, size_t radius = 40);
bool _is_import_ac(std::string_view constant);
bool _is_export_ac(std::string_view constant);

// True when byte `pos` of VBA code lies in a comment (after an apostrophe
// outside a string literal on its line, or on a Rem line).
bool in_vba_comment(std::string_view code, size_t pos);

// Connect-string passwords (PWD=...) replaced by the store's mask.
std::string mask_connect_passwords(std::string_view connect);

// Compiled patterns shared by the rules.
struct Patterns {
  Regex vba_transfertext, vba_transferspreadsheet, vba_outputto, vba_sendobject, vba_runsql, vba_openrecordset,
      vba_rs_write;
  Regex macro_action, macro_arg;
  Regex spaces;
  // VBA calls: DoCmd.OpenQuery / DoCmd.OpenReport with a literal name,
  // <object>.Execute with a literal SQL statement (group 1 each).
  Regex vba_openquery, vba_openreport, vba_execute;
};
const Patterns& patterns();

// The table an SQL statement writes (sql/tables: from its tree, or from the
// tokens of a fragment): mechanism sql_insert, sql_update, sql_delete or
// sql_maketable.
struct ActionMatch {
  std::string mechanism;
  std::string target;  // table name without brackets
  size_t begin = 0, end = 0;  // byte span from the statement's verb to the end of the table's name
};
std::optional<ActionMatch> match_action(std::string_view sql);

}  // namespace tarnwick::lineage
