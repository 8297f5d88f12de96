#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/export/xlsx_columns.hpp"
#include "tarnwick/export/xlsx_migration.hpp"
#include "tarnwick/export/xlsx_profile.hpp"
#include "tarnwick/export/xlsx_trial_checks.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/staged_file.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/report_common.hpp"
#include "tarnwick/export/word_sections.hpp"

namespace tarnwick::reports {
namespace {

constexpr size_t EXCERPT_CHARS = 2000;
constexpr size_t WIDTH_CAP = 60;
constexpr int WIDTH_ROWS = 50;        // data rows measured for the widths
constexpr size_t CELL_MAX_CHARS = 32767;  // the most a spreadsheet cell holds

constexpr std::string_view AI_HEADER = "Description IA";

// One object row as read from the project file.
struct ObjectRow {
  std::string base, name, content, description;
  Json props;  // null when absent or not a JSON object
  std::int64_t columns = 0;  // column objects under a table
};

// Lines of code: the line feeds, plus a last line without one.
std::string code_lines(const std::string& code) {
  if (code.empty()) return "0";
  auto n = static_cast<std::int64_t>(std::count(code.begin(), code.end(), '\n'));
  return std::to_string(n + (code.back() != '\n' ? 1 : 0));
}

// Columns holding numbers: written as numbers with a number format.
bool numeric_header(std::string_view h) {
  static const std::string_view NUMERIC[] = {
      "Nb colonnes", "Nb contrôles", "Nb lignes", "Heures", "Heures base", "Heures règles", "Heures total",
      "Note", "Points", "Bloquants", "Lignes lues", "Lignes écrites", "Secondes", "Tables", "Requêtes",
      "Formulaires", "États", "Macros", "Modules VBA", "Total objets", "Lignes de VBA", "Lignes de données",
      "Erreurs", "Avertissements", "Informations", "Nb contrôles", "Heures règles", "Lignes écrites",
      "Heures basse", "Heures haute"};
  if (column_use_numeric_header(h)) return true;
  return std::find(std::begin(NUMERIC), std::end(NUMERIC), h) != std::end(NUMERIC);
}

// The whole text as a number, or nothing ("12", "-3.5"; not "12 h" nor "").
std::optional<double> as_number(const std::string& text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') digits = true;
    else if (text[i] == '.' && !dot) dot = true;
    else return std::nullopt;
  }
  if (!digits) return std::nullopt;
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A property as text: strings as they are, other values in their JSON text
// form (12 gives 12); `fallback` when the member is missing or null.
std::string prop_text(const Json& props, const char* member, const std::string& fallback = "") {
  if (!props.is_object()) return fallback;
  auto it = props.find(member);
  if (it == props.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_float()) return format_real(it->get<double>());
  return json_text(*it);
}

// The component type of a VBA module as the VBA editor numbers it.
std::string module_type(const Json& props) {
  const std::string code = prop_text(props, "vbe_type");
  if (code == "1") return "Module standard";
  if (code == "2") return "Module de classe";
  if (code == "3") return "Formulaire VBA (UserForm)";
  if (code == "100") return "Module de formulaire ou d'état";
  return code;
}

std::string excerpt(const ObjectRow& r) { return utf8_prefix(r.content, EXCERPT_CHARS); }

struct SheetSpec {
  std::string_view name;
  std::string_view kind;  // empty for the alerts sheet
  std::vector<std::string_view> headers;
  std::function<std::vector<std::string>(const ObjectRow&)> cells;
};

const std::vector<SheetSpec>& sheet_specs() {
  static const std::vector<SheetSpec> specs = {
      {"Tables", "table", {"Base", "Nom", "Type", "Nb colonnes", "Source liaison", "Description IA"},
       [](const ObjectRow& r) {
         std::string columns = prop_text(r.props, "columns_count");
         if (columns.empty() && r.columns > 0) columns = std::to_string(r.columns);
         return std::vector<std::string>{r.base, r.name, link_type_label(prop_text(r.props, "link_type", "local")),
                                         columns, prop_text(r.props, "source_db"), r.description};
       }},
      {"Requêtes", "query", {"Base", "Nom", "SQL (extrait)", "Description IA"},
       [](const ObjectRow& r) { return std::vector<std::string>{r.base, r.name, excerpt(r), r.description}; }},
      {"Formulaires", "form", {"Base", "Nom", "Source des données", "Nb contrôles", "Description IA"},
       [](const ObjectRow& r) {
         return std::vector<std::string>{r.base, r.name, prop_text(r.props, "record_source"),
                                         prop_text(r.props, "controls_count"), r.description};
       }},
      {"États", "report", {"Base", "Nom", "Description IA"},
       [](const ObjectRow& r) { return std::vector<std::string>{r.base, r.name, r.description}; }},
      {"Macros", "macro", {"Base", "Nom", "Contenu (extrait)", "Description IA"},
       [](const ObjectRow& r) { return std::vector<std::string>{r.base, r.name, excerpt(r), r.description}; }},
      {"VBA", "module", {"Base", "Module", "Type", "Nb lignes", "Code (extrait)", "Description IA"},
       [](const ObjectRow& r) {
         std::string type = prop_text(r.props, "type");
         if (type.empty()) type = module_type(r.props);
         // The code's own lines; the count the scan read when no code is stored.
         std::string lines = r.content.empty() ? prop_text(r.props, "lines") : code_lines(r.content);
         return std::vector<std::string>{r.base, r.name, type, lines, excerpt(r), r.description};
       }},
      {"Alertes", "", {"Détecteur", "Sévérité", "Titre", "Objet", "Type objet", "Détail"}, nullptr},
  };
  return specs;
}

// The cell formats of the workbook (owned by the workbook).
struct Formats {
  lxw_format* header = nullptr;
  lxw_format* ai_header = nullptr;
  lxw_format* data = nullptr;
  lxw_format* ai_data = nullptr;
  lxw_format* error = nullptr;
  lxw_format* warning = nullptr;
  lxw_format* info = nullptr;
  // Number formats, whole then decimal: plain, then on an error, warning and info row.
  lxw_format* number[2][4] = {};

  lxw_format* number_for(lxw_format* fill, bool whole) const {
    const int w = whole ? 0 : 1;
    if (fill == error) return number[w][1];
    if (fill == warning) return number[w][2];
    if (fill == info) return number[w][3];
    return number[w][0];
  }

  lxw_format* severity(std::string_view s) const {
    if (s == "error") return error;
    if (s == "warning") return warning;
    if (s == "info") return info;
    return data;
  }
};

void thin_borders(lxw_format* f) {
  format_set_bottom(f, LXW_BORDER_THIN);
  format_set_bottom_color(f, 0xD0D0D0);
  format_set_right(f, LXW_BORDER_THIN);
  format_set_right_color(f, 0xD0D0D0);
}

lxw_format* header_format(lxw_workbook* wb, lxw_color_t fill) {
  lxw_format* f = workbook_add_format(wb);
  format_set_font_name(f, "Arial");
  format_set_font_size(f, 11);
  format_set_bold(f);
  format_set_font_color(f, 0xFFFFFF);
  format_set_pattern(f, LXW_PATTERN_SOLID);
  format_set_bg_color(f, fill);
  format_set_align(f, LXW_ALIGN_CENTER);
  format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(f);
  thin_borders(f);
  return f;
}

lxw_format* data_format(lxw_workbook* wb, std::optional<lxw_color_t> fill, bool ai) {
  lxw_format* f = workbook_add_format(wb);
  format_set_font_name(f, "Arial");
  format_set_font_size(f, 10);
  if (ai) {
    format_set_italic(f);
    format_set_font_color(f, 0x4A235A);
  }
  if (fill) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, *fill);
  }
  format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
  format_set_text_wrap(f);
  thin_borders(f);
  return f;
}

Formats make_formats(lxw_workbook* wb) {
  Formats f;
  f.header = header_format(wb, 0x1F4E79);
  f.ai_header = header_format(wb, 0x6C3483);
  f.data = data_format(wb, std::nullopt, false);
  f.ai_data = data_format(wb, std::nullopt, true);
  f.error = data_format(wb, 0xF4CCCC, false);
  f.warning = data_format(wb, 0xFFF2CC, false);
  f.info = data_format(wb, 0xD9EAD3, false);
  const std::optional<lxw_color_t> fills[] = {std::nullopt, 0xF4CCCC, 0xFFF2CC, 0xD9EAD3};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) {
      f.number[w][i] = data_format(wb, fills[i], false);
      format_set_num_format(f.number[w][i], w == 0 ? "#,##0" : "#,##0.0#");
      format_set_align(f.number[w][i], LXW_ALIGN_RIGHT);
    }
  return f;
}

void check(lxw_error err, const char* what) {
  if (err != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + " : " + lxw_strerror(err));
}

// Writes one sheet row by row, keeping the column widths of the header and
// the first data rows.
class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* ws, const SheetSpec& spec, const Formats& fmt) : ws_(ws), fmt_(fmt) {
    auto ai = std::find(spec.headers.begin(), spec.headers.end(), AI_HEADER);
    ai_col_ = ai == spec.headers.end() ? -1 : static_cast<int>(ai - spec.headers.begin());
    longest_.assign(spec.headers.size(), 0);
    numeric_.assign(spec.headers.size(), false);
    for (size_t c = 0; c < spec.headers.size(); ++c) {
      numeric_[c] = numeric_header(spec.headers[c]);
      std::string text(spec.headers[c]);
      put(0, c, text, static_cast<int>(c) == ai_col_ ? fmt_.ai_header : fmt_.header);
      // The bold header wraps at its blanks: its longest word needs room to spare, or it breaks mid-word.
      size_t word = 0, longest_word = 0;
      for (size_t i = 0; i < text.size();) {
        word = utf8_next(text, i) == U' ' ? 0 : word + 1;
        longest_word = std::max(longest_word, word);
      }
      longest_[c] = std::max(longest_[c], std::min(longest_word + 3, WIDTH_CAP));
    }
    const auto last = static_cast<lxw_col_t>(spec.headers.size() - 1);
    check(worksheet_autofilter(ws_, 0, 0, 0, last), "filtre automatique");
    worksheet_freeze_panes(ws_, 1, 0);
    // Printed: landscape, one page wide, the header row on every page.
    worksheet_set_landscape(ws_);
    worksheet_fit_to_pages(ws_, 1, 0);
    check(worksheet_repeat_rows(ws_, 0, 0), "lignes repetees");
    check(worksheet_set_row(ws_, 0, 30, nullptr), "hauteur de l'en-tete");  // room for two lines
  }

  // `fill` is the alert row's format, or nullptr for the plain data styles.
  void row(const std::vector<std::string>& cells, lxw_format* fill = nullptr) {
    ++rows_;
    for (size_t c = 0; c < cells.size() && c < longest_.size(); ++c) {
      if (numeric_[c]) {
        if (auto value = as_number(cells[c])) {
          put_number(rows_, c, *value, cells[c].size(), fmt_.number_for(fill, *value == std::floor(*value)));
          continue;
        }
      }
      lxw_format* f = fill ? fill : (static_cast<int>(c) == ai_col_ ? fmt_.ai_data : fmt_.data);
      put(rows_, c, xml_safe_prefix(cells[c], CELL_MAX_CHARS), f);
    }
  }

  std::int64_t rows() const { return rows_; }

  void set_widths() {
    for (size_t c = 0; c < longest_.size(); ++c) {
      auto col = static_cast<lxw_col_t>(c);
      check(worksheet_set_column(ws_, col, col, _auto_width(longest_[c]), nullptr), "largeur de colonne");
    }
  }

 private:
  void put_number(std::int64_t row, size_t col, double value, size_t width, lxw_format* f) {
    if (row <= WIDTH_ROWS) longest_[col] = std::max(longest_[col], std::min(width, WIDTH_CAP));
    check(worksheet_write_number(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value, f),
          "ecriture de cellule");
  }
  void put(std::int64_t row, size_t col, const std::string& text, lxw_format* f) {
    if (row <= WIDTH_ROWS && !text.empty()) longest_[col] = std::max(longest_[col], std::min(utf8_length(text), WIDTH_CAP));
    check(worksheet_write_string(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), text.c_str(), f),
          "ecriture de cellule");
  }

  lxw_worksheet* ws_;
  const Formats& fmt_;
  int ai_col_ = -1;
  std::vector<size_t> longest_;
  std::vector<bool> numeric_;
  std::int64_t rows_ = 0;
};

void write_object_rows(const sql::Db& db, const SheetSpec& spec, SheetWriter& sheet) {
  auto st = db.prepare(
      "SELECT s.display_name, o.name, o.properties, o.content, d.description, "
      "  CASE WHEN o.kind = 'table' THEN (SELECT COUNT(*) FROM objects c WHERE c.parent_id = o.id "
      "    AND c.kind = 'column') ELSE 0 END "
      "FROM objects o JOIN sources s ON s.id = o.source_id "
      "LEFT JOIN object_descriptions d ON d.object_id = o.id "
      "WHERE o.kind = ? ORDER BY s.display_name, o.name");
  st.bind(1, spec.kind);
  ObjectRow r;
  while (st.step()) {
    r.base = st.text(0);
    r.name = st.text(1);
    r.props = nullptr;
    if (auto props = st.opt_text(2)) {
      try {
        r.props = parse_json(*props);
      } catch (const std::exception&) {
        r.props = nullptr;  // unreadable properties give the defaults
      }
    }
    r.content = st.text(3);
    r.description = st.text(4);
    r.columns = st.int64(5);
    sheet.row(spec.cells(r));
  }
}

void write_alert_rows(const sql::Db& db, const Formats& fmt, SheetWriter& sheet) {
  if (!db.table_exists("findings")) return;
  auto st = db.prepare(
      "SELECT detector, severity, title, object_name, object_kind, detail FROM findings ORDER BY " +
      severity_rank_sql("severity") + ", detector, title");
  std::vector<std::string> cells(6);
  while (st.step()) {
    for (int c = 0; c < 6; ++c) cells[c] = st.text(c);
    const std::string severity = cells[1];
    cells[0] = detector_label(cells[0]);
    cells[1] = finding_severity_label(severity);
    cells[2] = finding_title_text(cells[2], cells[3]);
    cells[5] = finding_detail_text(cells[5], cells[3]);
    cells[4] = kind_singular_label(cells[4]);
    sheet.row(cells, fmt.severity(severity));
  }
}

std::vector<std::string_view> summary_headers(bool migration, bool families) {
  std::vector<std::string_view> h = {
      "Base",          "Tables",        "Requêtes",          "Formulaires", "États",
      "Macros",        "Modules VBA",   "Total objets",      "Lignes de VBA", "Lignes de données",
      "Erreurs",       "Avertissements", "Informations"};
  if (migration) h.insert(h.end(), {"Heures total", "Bloquants"});
  if (families) h.insert(h.end(), {"Famille", "Rôle", "Disposition", "Raisons"});
  return h;
}

// A database's place in the estate: its family, its role there and the
// family's suggested disposition with its reasons, as a reader writes them.
struct FamilyCells {
  std::string family, role, disposition, reasons;
};

std::map<std::int64_t, FamilyCells> family_cells(const sql::Db& db) {
  std::map<std::int64_t, FamilyCells> out;
  auto st = db.prepare(
      "SELECT m.source_id, f.name, m.role, COALESCE(f.disposition, ''), COALESCE(f.wave, 0), "
      "COALESCE(f.reasons, '[]') FROM source_families m JOIN app_families f ON f.id = m.family_id");
  while (st.step()) {
    FamilyCells c;
    c.family = st.text(1);
    const std::string role = st.text(2);
    c.role = role == "master" ? "maître" : role == "copy" ? "copie" : role;
    const std::string d = st.text(3);
    c.disposition = d == "reecrire" ? "réécrire" : d;
    if (!c.disposition.empty() && st.int64(4) > 0) c.disposition += " (vague " + std::to_string(st.int64(4)) + ")";
    const Json list = Json::parse(st.text(5), nullptr, false);
    if (list.is_array())
      for (const auto& r : list)
        if (r.is_string()) c.reasons += (c.reasons.empty() ? "" : " ; ") + accented(r.get<std::string>());
    out[st.int64(0)] = std::move(c);
  }
  return out;
}

// One row per application (source database) with its figures; the hours and
// blockers of the migration assessment for `target` when there is one; its
// family, role and disposition when the estate's results are stored.
void write_summary_rows(const sql::Db& db, const std::string& target, bool families, SheetWriter& sheet) {
  const auto estate = families ? family_cells(db) : std::map<std::int64_t, FamilyCells>{};
  for (const auto& source : exporting::fetch_sources(db)) {
    auto a = exporting::fetch_application_figures(db, source);
    std::vector<std::string> cells{source.display_name};
    std::int64_t total = 0;
    for (auto kind : KIND_ORDER) {
      auto it = a.by_kind.find(std::string(kind));
      std::int64_t n = it == a.by_kind.end() ? 0 : it->second;
      total += n;
      cells.push_back(std::to_string(n));
    }
    for (std::int64_t n : {total, a.vba_lines, a.rows, a.errors, a.warnings, a.infos}) cells.push_back(std::to_string(n));
    if (!target.empty()) {
      double hours = 0;
      std::int64_t blockers = 0;
      try {
        auto st = db.prepare(
            "SELECT COALESCE(SUM(e.base_hours + e.rule_hours), 0) FROM migration_estimates e "
            "JOIN objects o ON o.id = e.object_id WHERE e.target = ? AND o.source_id = ?");
        st.bind(1, target).bind(2, source.id);
        if (st.step()) hours = st.real(0);
        auto bl = db.prepare(
            "SELECT COUNT(*) FROM migration_issues i JOIN objects o ON o.id = i.object_id "
            "WHERE i.target = ? AND o.source_id = ? AND i.severity = 'bloquant'");
        bl.bind(1, target).bind(2, source.id);
        if (bl.step()) blockers = bl.int64(0);
      } catch (const std::exception&) {
      }
      cells.push_back(format_real(hours));
      cells.push_back(std::to_string(blockers));
    }
    if (families) {
      const auto it = estate.find(source.id);
      const FamilyCells c = it == estate.end() ? FamilyCells{} : it->second;
      cells.insert(cells.end(), {c.family, c.role, c.disposition, c.reasons});
    }
    sheet.row(cells);
  }
}

// Frees an unsaved workbook and removes its temporary file.
struct WorkbookGuard {
  lxw_workbook* wb;
  ~WorkbookGuard() {
    if (wb) lxw_workbook_free(wb);
  }
};

}  // namespace

double _auto_width(size_t longest_capped_length) {
  return std::max(static_cast<double>(std::min(longest_capped_length, WIDTH_CAP) + 2), 10.0);
}

XlsxExportStats export_xlsx(const std::filesystem::path& twproj_path,
                            const std::optional<std::filesystem::path>& out_dir, bool verbose, Console& console) {
  require_project_file(twproj_path);
  const auto dir = settle_output_dir(out_dir, twproj_path.parent_path());

  XlsxExportStats stats;
  sql::Db db(twproj_path.string(), /*create=*/false, /*readonly=*/true);
  const auto target = dir / deliverable_names(db, twproj_path).xlsx;
  // libxlsxwriter opens the file by its name: a private folder keeps that
  // name out of other users' reach.
  StagedFile staged(target);

  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  WorkbookGuard guard{workbook_new_opt(platform::utf8_path(staged.path()).c_str(), &options)};
  if (!guard.wb) throw std::runtime_error("creation du classeur impossible : " + target.string());
  const Formats fmt = make_formats(guard.wb);
  const std::string migration_target = migration_sheet_target(db);
  {
    // The summary first: one row per application.
    const bool families = exporting::has_families(db);
    const auto headers = summary_headers(!migration_target.empty(), families);
    const SheetSpec spec{"Synthèse", "", headers, nullptr};
    lxw_worksheet* ws = workbook_add_worksheet(guard.wb, std::string(spec.name).c_str());
    if (!ws) throw std::runtime_error("ajout de l'onglet impossible : " + std::string(spec.name));
    SheetWriter sheet(ws, spec, fmt);
    write_summary_rows(db, migration_target, families, sheet);
    sheet.set_widths();
    ++stats.sheets_created;
    stats.total_rows += sheet.rows();
    if (verbose) console.out("  [xlsx] " + std::string(spec.name) + ": " + std::to_string(sheet.rows()) + " lignes");
  }

  for (const auto& spec : sheet_specs()) {
    lxw_worksheet* ws = workbook_add_worksheet(guard.wb, std::string(spec.name).c_str());
    if (!ws) throw std::runtime_error("ajout de l'onglet impossible : " + std::string(spec.name));
    SheetWriter sheet(ws, spec, fmt);
    if (spec.kind.empty())
      write_alert_rows(db, fmt, sheet);
    else
      write_object_rows(db, spec, sheet);
    sheet.set_widths();
    ++stats.sheets_created;
    stats.total_rows += sheet.rows();
    if (verbose) console.out("  [xlsx] " + std::string(spec.name) + ": " + std::to_string(sheet.rows()) + " lignes");
  }
  // A sheet of the migration parts, its rows written by `fill`.
  auto add_sheet = [&](const SheetSpec& spec, const std::function<void(SheetWriter&)>& fill) {
    lxw_worksheet* ws = workbook_add_worksheet(guard.wb, std::string(spec.name).c_str());
    if (!ws) throw std::runtime_error("ajout de l'onglet impossible : " + std::string(spec.name));
    SheetWriter sheet(ws, spec, fmt);
    fill(sheet);
    sheet.set_widths();
    ++stats.sheets_created;
    stats.total_rows += sheet.rows();
    if (verbose) console.out("  [xlsx] " + std::string(spec.name) + ": " + std::to_string(sheet.rows()) + " lignes");
  };
  if (!migration_target.empty()) {
    // The migration assessment's sheets, only when the project holds one.
    add_sheet({"Scénarios", "", scenario_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_scenario_rows(db, migration_target, [&](const std::vector<std::string>& cells) { sheet.row(cells); });
    });
    add_sheet({"Migration", "", migration_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_migration_rows(db, migration_target, [&](const std::vector<std::string>& cells, std::string_view sev) {
        sheet.row(cells, fmt.severity(sev == "bloquant" ? "error" : sev == "a_reprendre" ? "warning" : "info"));
      });
    });
    add_sheet({"Estimation", "", estimation_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_estimation_rows(db, migration_target, [&](const std::vector<std::string>& cells) { sheet.row(cells); });
    });
  }
  if (trial_sheet_present(db)) {
    // The last trial on PostgreSQL, only when the project holds one.
    add_sheet({"Essai PostgreSQL", "", trial_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_trial_rows(db, [&](const std::vector<std::string>& cells, std::string_view status) {
        sheet.row(cells, fmt.severity(status == "failed" ? "error" : status == "left_out" ? "warning" : ""));
      });
    });
  }
  if (trial_statement_sheet_present(db)) {
    // What the trial made of the queries with parameters, the action queries
    // and the action SQL of the code.
    add_sheet({"Essai PostgreSQL SQL", "", trial_statement_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_trial_statement_rows(db, [&](const std::vector<std::string>& cells, std::string_view status) {
        sheet.row(cells, fmt.severity(status == "failed" ? "error" : status == "left_out" ? "warning" : ""));
      });
    });
  }
  if (const auto rows = add_trial_checks_sheet(guard.wb, db); rows >= 0) ++stats.sheets_created, stats.total_rows += rows;
  if (data_sheets_present(db)) {
    // The data profile, only when the project holds one.
    add_sheet({"Qualité des données", "", data_issue_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_data_issue_rows(db, [&](const std::vector<std::string>& cells, std::string_view sev) {
        sheet.row(cells, fmt.severity(sev == "bloquant" ? "error" : sev == "a_reprendre" ? "warning" : "info"));
      });
    });
    add_sheet({"Profil des colonnes", "", column_profile_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_column_profile_rows(db, [&](const std::vector<std::string>& cells) { sheet.row(cells); });
    });
  }
  if (column_use_sheet_present(db))  // the columns and the objects that use them, when the lineage has them
    add_sheet({"Colonnes et usages", "", column_use_sheet_headers(), nullptr}, [&](SheetWriter& sheet) {
      write_column_use_rows(db, [&](const std::vector<std::string>& cells, bool unread) {
        sheet.row(cells, unread ? fmt.warning : nullptr);
      });
    });
  db.close();

  lxw_error err = workbook_close(guard.wb);
  guard.wb = nullptr;  // workbook_close frees it in every case
  if (err != LXW_NO_ERROR)
    throw std::runtime_error("ecriture du classeur impossible : " + target.string() + " (" + lxw_strerror(err) + ")");
  staged.commit();
  stats.file_path = std::filesystem::absolute(target);
  if (verbose) {
    console.out("");
    console.out("[xlsx] " + std::to_string(stats.sheets_created) + " onglets, " + std::to_string(stats.total_rows) +
                " lignes -> " + stats.file_path->string());
  }
  return stats;
}

}  // namespace tarnwick::reports
