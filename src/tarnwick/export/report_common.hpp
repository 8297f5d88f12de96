#pragma once
// Vocabulary and small routines shared by the report writers: kind order and
// labels, the deliverable file-name rule, severity ranks, text clean-up for
// Office XML parts, and the checks every export makes before it writes.
#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::sql {
class Db;
}

namespace tarnwick::reports {

// Order in which object kinds are listed in every report.
inline constexpr std::array<std::string_view, 6> KIND_ORDER = {"table", "query", "form", "report", "macro", "module"};

// French label of each kind of KIND_ORDER.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KIND_LABELS = {{
    {"table", "Tables"},
    {"query", "Requêtes"},
    {"form", "Formulaires"},
    {"report", "États"},
    {"macro", "Macros"},
    {"module", "Modules VBA"},
}};

// The label of a kind; the kind itself when it has none.
std::string_view kind_label(std::string_view kind);
// The same within a sentence: its first word in lower case ("modules VBA").
std::string kind_label_in_text(std::string_view kind);

// French labels of the codes a reader would otherwise see; the code itself
// when it has none. Detector of a finding ("orphan_object" gives "Objet
// orphelin"), severity of a finding ("warning" gives "Avertissement"), one
// object of a kind ("query" gives "Requête"), link type of a table ("local"
// gives "Locale").
std::string detector_label(std::string_view detector);
std::string finding_severity_label(std::string_view severity);
std::string kind_singular_label(std::string_view kind);
std::string link_type_label(std::string_view link_type);

// The name part of a deliverable's file name: blanks to "_", lower-cased,
// and "/" and "\" to "_" so the file always lands in the output folder; at
// most MAX_FILE_NAME_PART_BYTES bytes (whole characters), so the file's name
// stays within the systems' limit of 255.
inline constexpr size_t MAX_FILE_NAME_PART_BYTES = 150;
std::string file_name_part(std::string_view project_name);

// The file names of a project's three deliverables, as the exporters write
// them in their folder: the Word report (its name slugified), the PowerPoint
// summary (the file's stem when the project has no name) and the Excel
// inventory. The wizard offers a project opened from disk the files of these
// names only, never another project's reports lying in the same folder.
struct DeliverableNames {
  std::string word, pptx, xlsx;
};
DeliverableNames deliverable_names(const sql::Db& db, const std::filesystem::path& twproj_path);

// Ordering rank of a finding severity: error 1, warning 2, anything else 3.
int severity_rank(std::string_view severity);
// The same rank as an SQL expression over a column (ORDER BY).
std::string severity_rank_sql(std::string_view column);

// Today's local date, dd/mm/yyyy, as the deliverables print it.
std::string today_ddmmyyyy();

// A missing project file: ".twproj introuvable : <path>".
class ProjectFileNotFound : public std::runtime_error {
 public:
  explicit ProjectFileNotFound(const std::filesystem::path& path);
};

// Throws ProjectFileNotFound when no file is at `path`.
void require_project_file(const std::filesystem::path& path);

// The output folder: `out_dir` when given, else `fallback`; created with
// every missing parent.
std::filesystem::path settle_output_dir(const std::optional<std::filesystem::path>& out_dir,
                                        const std::filesystem::path& fallback);

// At most `max_chars` code points of text made safe for an XML part
// (ooxml::xml_safe_text: ill-formed UTF-8 becomes U+FFFD, characters XML 1.0
// cannot hold are dropped).
std::string xml_safe_prefix(std::string_view text, size_t max_chars);

// At most `max_chars` characters, cut after the last whole word with "…"
// when the text is longer (a word longer than the limit is cut).
std::string cut_at_word(const std::string& text, size_t max_chars);

// The first `max_chars` code points of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t max_chars);

}  // namespace tarnwick::reports
