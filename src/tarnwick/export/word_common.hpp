#pragma once
// Vocabulary and routines shared by the Word documents: kind order and
// labels, lineage mechanism labels, file-name slug, colour parsing, cell
// shading, the AI markdown renderer and the project counts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/unicode.hpp"

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/docx_document.hpp"
#include "tarnwick/export/pptx_package.hpp"
#include "tarnwick/export/report_common.hpp"

namespace tarnwick::exporting {

// Order in which kinds are listed; columns and indexes are never listed by kind.
inline constexpr std::array<std::string_view, 6> KIND_ORDER = {"table", "query", "form", "report", "macro", "module"};

// "Tables", "Requêtes", ... ; the kind itself when unknown.
std::string kind_label(std::string_view kind);
// French label of a lineage mechanism; the raw code when unknown.
std::string io_mech_label(std::string_view mechanism);

// Report colours.
namespace colors {
inline constexpr docx::Rgb WHITE{255, 255, 255};
inline constexpr docx::Rgb GREY{102, 102, 102};        // #666666
inline constexpr docx::Rgb DARK_GREY{85, 85, 85};      // #555555
inline constexpr docx::Rgb FOOTER_GREY{128, 128, 128};  // #808080
inline constexpr docx::Rgb DESC_BLUE{51, 102, 153};    // #336699
inline constexpr docx::Rgb FEED_GREEN{71, 140, 62};    // #478C3E
inline constexpr docx::Rgb READ_AMBER{140, 107, 0};    // #8C6B00
inline constexpr docx::Rgb COBALT{10, 36, 99};         // #0A2463
inline constexpr docx::Rgb DEFAULT_PROCESS{74, 144, 226};  // #4A90E2
}  // namespace colors

// File-name slug: NFKD without combining marks, runs outside [A-Za-z0-9]
// as one "_", trimmed of "_", lower-cased, at most MAX_SLUG_CHARS; "process"
// when nothing remains.
inline constexpr size_t MAX_SLUG_CHARS = 80;
std::string slugify(std::string_view name);
// "#RRGGBB" as a colour; anything else gives #4A90E2.
docx::Rgb hex_to_rgb(std::string_view hex);
// Background fill of a whole cell (pattern clear, colour auto).
void set_cell_shading(docx::Cell cell, std::string_view hex);
// Cell fill of a severity: bloquant red, a_reprendre orange, else blue.
const char* severity_fill(const std::string& severity);
// A table of one dark header row (white bold 9 pt), repeated on each page.
docx::Table header_grid(docx::Document& doc, const std::vector<std::string>& headers);
// A two-column table "Indicateur | Valeur" (dark header row in 10 pt,
// repeated on each page), one row per (label, value), labels bold.
docx::Table indicator_table(docx::Document& doc, const std::vector<std::pair<std::string, std::string>>& rows);
// AI markdown as paragraphs: bullets, numbered items, bold pseudo-headings,
// plain lines joined into paragraphs; "(aucune information)" when empty.
void render_md(docx::Document& doc, const std::optional<std::string>& markdown);

// Counts by kind: "3 tables, 2 modules vba", items in KIND_ORDER, zero
// counts left out; "aucun" when no item remains.
std::string kind_count_list(const std::map<std::string, std::int64_t>& counts);

// Whole-run helpers.
using tarnwick::ascii_lower;
using reports::today_ddmmyyyy;  // local date, dd/mm/yyyy
// Confidence as a whole percentage, truncated toward zero (0.999 gives 99).
std::int64_t percent(double confidence);
// An identifier that may break after "_" and "." (a zero-width space after
// each) rather than in the middle of a word, for narrow table cells.
std::string breakable(std::string_view name);
// First `max_chars` characters, "..." appended when the text was longer.
std::string cut_chars(std::string_view text, size_t max_chars);

struct ProjectInfo {
  std::string name = "Projet";
  std::string client;
};
ProjectInfo fetch_project_info(const sql::Db& db);

struct SourceRow {
  std::int64_t id = 0;
  std::string display_name;
};
std::vector<SourceRow> fetch_sources(const sql::Db& db);

// Objects of the six listed kinds, for one source or for all; zeros on failure.
std::map<std::string, std::int64_t> count_objects_by_kind(const sql::Db& db,
                                                         std::optional<std::int64_t> source_id = std::nullopt);
// Lines of all module code (a last line without its line feed counted); 0 on failure.
std::int64_t count_vba_lines(const sql::Db& db, std::optional<std::int64_t> source_id = std::nullopt);
// Sum of the numeric row_count members of table properties; 0 on failure.
std::int64_t count_rows_tables(const sql::Db& db, std::optional<std::int64_t> source_id = std::nullopt);

// Page set-up shared by the report and the dossiers: 2 cm margins and the
// footer "Tarnwick AI - Brackenfield Consulting | Projet <name>".
void setup_page(docx::Document& doc, const std::string& project_name);

// A native chart `width_cm` x `height_cm`, centred, under its caption in bold
// (kept on the chart's page).
void add_native_chart(docx::Document& doc, const std::string& caption, const reports::pptx::ChartData& data,
                      double width_cm, double height_cm);

}  // namespace tarnwick::exporting
