#include "tarnwick/export/report_common.hpp"

#include <initializer_list>


#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/ooxml_package.hpp"
#include "tarnwick/export/word_common.hpp"

namespace tarnwick::reports {

std::string_view kind_label(std::string_view kind) {
  for (const auto& [k, label] : KIND_LABELS)
    if (k == kind) return label;
  return kind;
}

std::string kind_label_in_text(std::string_view kind) {
  const std::string_view label = kind_label(kind);
  const size_t blank = std::min(label.find(' '), label.size());
  return to_lower_utf8(label.substr(0, blank)) + std::string(label.substr(blank));
}

std::string file_name_part(std::string_view project_name) {
  std::string name(project_name);
  for (char& c : name)
    if (c == ' ') c = '_';
  name = to_lower_utf8(name);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name.size() <= MAX_FILE_NAME_PART_BYTES) return name;
  // Cut on a character boundary: never inside a UTF-8 sequence.
  size_t end = MAX_FILE_NAME_PART_BYTES;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

DeliverableNames deliverable_names(const sql::Db& db, const std::filesystem::path& twproj_path) {
  std::string name;
  try {
    auto st = db.prepare("SELECT name FROM project ORDER BY id LIMIT 1");
    if (st.step() && !st.is_null(0)) name = st.text(0);
  } catch (const std::exception&) {
    name.clear();
  }
  DeliverableNames out;
  // The report is named as its cover page names the project ("Projet" when the file has none).
  out.word = "rapport_audit_" + exporting::slugify(exporting::fetch_project_info(db).name) + ".docx";
  out.pptx = "synthese_" + file_name_part(name.empty() ? platform::utf8_path(twproj_path.stem()) : name) + ".pptx";
  out.xlsx = "inventaire_" + file_name_part(name.empty() ? std::string("export") : name) + ".xlsx";
  return out;
}

int severity_rank(std::string_view severity) {
  if (severity == "error") return 1;
  if (severity == "warning") return 2;
  return 3;
}

std::string severity_rank_sql(std::string_view column) {
  std::string c(column);
  return "CASE " + c + " WHEN 'error' THEN 1 WHEN 'warning' THEN 2 ELSE 3 END";
}

std::string today_ddmmyyyy() {
  std::time_t now = std::time(nullptr);
  std::tm local = platform::local_time(now);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d/%m/%Y", &local);
  return buf;
}

ProjectFileNotFound::ProjectFileNotFound(const std::filesystem::path& path)
    : std::runtime_error(".twproj introuvable : " + path.string()) {}

void require_project_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw ProjectFileNotFound(path);
}

std::filesystem::path settle_output_dir(const std::optional<std::filesystem::path>& out_dir,
                                        const std::filesystem::path& fallback) {
  std::filesystem::path dir = out_dir ? *out_dir : fallback;
  if (dir.empty()) dir = ".";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string xml_safe_prefix(std::string_view text, size_t max_chars) {
  return utf8_prefix(ooxml::xml_safe_text(text), max_chars);
}

std::string cut_at_word(const std::string& text, size_t max_chars) {
  if (utf8_length(text) <= max_chars) return text;
  std::string head = utf8_prefix(text, max_chars);
  auto blank = head.find_last_of(' ');
  if (blank != std::string::npos && blank > head.size() / 2) head.resize(blank);
  while (!head.empty() && (head.back() == ' ' || head.back() == ',' || head.back() == '-')) head.pop_back();
  return head + "\u2026";
}

std::string utf8_prefix(std::string_view text, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(text.substr(0, i));
}

namespace {

std::string label_of(std::string_view code,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
  for (const auto& [c, label] : labels)
    if (c == code) return std::string(label);
  return std::string(code);
}

}  // namespace

std::string detector_label(std::string_view detector) {
  return label_of(detector, {{"clone_schema", "Tables au schéma dupliqué"},
                             {"broken_query", "Requête cassée"},
                             {"orphan_object", "Objet orphelin"},
                             {"dead_vba", "Code VBA non appelé"},
                             {"unused_column", "Colonne non lue"}});
}

std::string finding_severity_label(std::string_view severity) {
  return label_of(severity, {{"error", "Erreur"}, {"warning", "Avertissement"}, {"info", "Information"}});
}

std::string kind_singular_label(std::string_view kind) {
  return label_of(kind, {{"table", "Table"},
                         {"query", "Requête"},
                         {"form", "Formulaire"},
                         {"report", "État"},
                         {"macro", "Macro"},
                         {"module", "Module VBA"},
                         {"column", "Colonne"},
                         {"index", "Index"},
                         {"relationship", "Relation"}});
}

std::string link_type_label(std::string_view link_type) {
  return label_of(link_type, {{"local", "Locale"},
                              {"linked_access", "Liée (Access)"},
                              {"linked_accdb", "Liée (Access)"},
                              {"linked_other", "Liée (autre)"},
                              {"linked_odbc", "Liée (ODBC)"},
                              {"linked_excel", "Liée (Excel)"},
                              {"linked_text", "Liée (texte)"}});
}

}  // namespace tarnwick::reports
