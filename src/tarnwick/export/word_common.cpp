#include "tarnwick/export/word_common.hpp"

#include <cmath>
#include <ctime>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::exporting {

std::string kind_label(std::string_view kind) {
  static const std::pair<std::string_view, const char*> LABELS[] = {
      {"table", "Tables"}, {"query", "Requêtes"}, {"form", "Formulaires"},
      {"report", "États"}, {"macro", "Macros"},   {"module", "Modules VBA"},
  };
  for (const auto& [k, label] : LABELS)
    if (k == kind) return label;
  return std::string(kind);
}

std::string io_mech_label(std::string_view mechanism) {
  static const std::pair<std::string_view, const char*> LABELS[] = {
      {"odbc_link", "Table liée ODBC (SAP/SQL Server/AS400...)"},
      {"access_link", "Table liée vers autre .accdb"},
      {"file_link", "Table liée vers fichier (Excel/TXT)"},
      {"user_form", "Saisie utilisateur via formulaire"},
      {"file_import_text", "Import fichier texte/CSV (DoCmd.TransferText)"},
      {"file_import_excel", "Import Excel (DoCmd.TransferSpreadsheet)"},
      {"sql_read", "Lecture SQL (SELECT FROM)"},
      {"vba_recordset_read", "Lecture VBA (OpenRecordset)"},
      {"sql_insert", "INSERT INTO (écriture en base)"},
      {"sql_update", "UPDATE (mise à jour en base)"},
      {"sql_delete", "DELETE (suppression en base)"},
      {"sql_maketable", "SELECT INTO (creation de table)"},
      {"vba_recordset_write", "Écriture VBA (recordset.AddNew/Edit)"},
      {"file_export_text", "Export fichier texte/CSV"},
      {"file_export_excel", "Export Excel"},
      {"output_to", "Export DoCmd.OutputTo"},
      {"email_send", "Envoi email (DoCmd.SendObject)"},
      {"report_print", "Impression état Access"},
  };
  for (const auto& [m, label] : LABELS)
    if (m == mechanism) return label;
  return std::string(mechanism);
}

std::string slugify(std::string_view name) {
  // normalize_name gives NFKD without combining marks, lower-cased; every
  // run outside [a-z0-9] then becomes one "_".
  std::string base = normalize_name(name);
  std::string out;
  bool gap = false;
  for (unsigned char c : base) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      if (gap && !out.empty()) out += '_';
      out += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  // A name of thousands of characters would make a file name past the
  // system's limit: the slug keeps its first MAX_SLUG_CHARS.
  if (out.size() > MAX_SLUG_CHARS) {
    out.resize(MAX_SLUG_CHARS);
    while (!out.empty() && out.back() == '_') out.pop_back();
  }
  return out.empty() ? "process" : out;
}

docx::Rgb hex_to_rgb(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 7 || hex[0] != '#') return colors::DEFAULT_PROCESS;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = digit(hex[i + 1])) < 0) return colors::DEFAULT_PROCESS;
  return docx::Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                   static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

void set_cell_shading(docx::Cell cell, std::string_view hex) { cell.shade(hex); }

const char* severity_fill(const std::string& s) {
  if (s == "bloquant") return "F4CCCC";
  if (s == "a_reprendre") return "FCE5CD";
  return "DDEBF7";
}

docx::Table header_grid(docx::Document& doc, const std::vector<std::string>& headers) {
  auto table = doc.add_table(1, static_cast<int>(headers.size()), "Light Grid Accent 1");
  table.repeat_header_row();
  for (size_t c = 0; c < headers.size(); ++c) {
    auto cell = table.cell(0, static_cast<int>(c));
    set_cell_shading(cell, "#0A2463");
    cell.paragraph().add_run(headers[c], docx::RunStyle{true, false, 9, colors::WHITE, {}});
  }
  return table;
}

docx::Table indicator_table(docx::Document& doc, const std::vector<std::pair<std::string, std::string>>& rows) {
  auto table = doc.add_table(1, 2, "Light Grid Accent 1");
  table.repeat_header_row();
  const char* headers[] = {"Indicateur", "Valeur"};
  for (int c = 0; c < 2; ++c) {
    set_cell_shading(table.cell(0, c), "#0A2463");
    table.cell(0, c).paragraph().add_run(headers[c], docx::RunStyle{true, false, 10, colors::WHITE, {}});
  }
  for (const auto& [label, value] : rows) {
    auto cells = table.add_row_cells();
    cells[0].paragraph().add_run(label, docx::bold(10));
    cells[1].paragraph().add_run(value, docx::sized(10));
  }
  return table;
}

namespace {

std::string trim_space(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t i = start;
    if (!is_space_cp(utf8_next(s, i))) break;
    start = i;
  }
  while (end > start) {
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    size_t i = back;
    if (!is_space_cp(utf8_next(s, i))) break;
    end = back;
  }
  return std::string(s.substr(start, end - start));
}

}  // namespace

void render_md(docx::Document& doc, const std::optional<std::string>& markdown) {
  if (!markdown || markdown->empty()) {
    doc.add_paragraph().add_run("(aucune information)", docx::italic());
    return;
  }
  static const Regex BULLET(R"(^[-*+]\s+(.*)$)");
  static const Regex NUMBERED(R"(^\d+[.)]\s+(.*)$)");
  static const Regex TITLE(R"(^#{1,6}\s+(.*)$)");

  std::vector<std::string> buffer;
  bool in_numbered_list = false;  // a numbered item was the last paragraph written
  int num_id = 0;
  auto flush = [&] {
    if (buffer.empty()) return;
    std::string text;
    for (size_t i = 0; i < buffer.size(); ++i) text += (i ? " " : "") + buffer[i];
    doc.add_paragraph(text);
    buffer.clear();
    in_numbered_list = false;
  };
  // Python's str.splitlines boundaries that matter for AI text.
  std::string_view text = *markdown;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (eol == std::string_view::npos) {
      pos = text.size() + 1;
    } else {
      pos = eol + ((text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ? 2 : 1);
      if (pos == text.size()) pos = text.size() + 1;  // a final line break ends the text
    }
    std::string line = trim_space(raw);
    if (line.empty()) {
      flush();
      continue;
    }
    if (auto m = BULLET.search(line)) {
      flush();
      doc.add_paragraph(m->str(1), "List Bullet");
      in_numbered_list = false;
    } else if (auto m = NUMBERED.search(line)) {
      flush();
      if (!in_numbered_list) num_id = doc.restart_numbering();
      doc.add_paragraph(m->str(1), "List Number").set_numbering(num_id);
      in_numbered_list = true;
    } else if (auto m = TITLE.search(line)) {
      flush();
      doc.add_paragraph().add_run(m->str(1), docx::bold());
      in_numbered_list = false;
    } else {
      buffer.push_back(line);
    }
  }
  flush();
}

std::string kind_count_list(const std::map<std::string, std::int64_t>& counts) {
  std::string out;
  for (auto kind : KIND_ORDER) {
    auto it = counts.find(std::string(kind));
    if (it == counts.end() || it->second == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(it->second) + " " + reports::kind_label_in_text(kind);
  }
  return out.empty() ? "aucun" : out;
}

std::int64_t percent(double confidence) {
  double v = confidence * 100.0;
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::trunc(v));
}

std::string cut_chars(std::string_view text, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    utf8_next(text, i);
    ++n;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "...";
}

ProjectInfo fetch_project_info(const sql::Db& db) {
  ProjectInfo info;
  try {
    auto st = db.prepare("SELECT name, client FROM project LIMIT 1");
    if (st.step()) {
      info.name = st.text(0);
      info.client = st.text(1);
    }
  } catch (const std::exception&) {
    info = ProjectInfo{};
  }
  return info;
}

std::vector<SourceRow> fetch_sources(const sql::Db& db) {
  std::vector<SourceRow> out;
  try {
    auto st = db.prepare("SELECT id, display_name FROM sources ORDER BY display_name");
    while (st.step()) out.push_back({st.int64(0), st.text(1)});
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

namespace {

// " WHERE <cond>" with an optional source filter appended.
std::string where(const std::string& cond, std::optional<std::int64_t> source_id) {
  return " WHERE " + cond + (source_id ? " AND source_id = ?" : "");
}

}  // namespace

std::map<std::string, std::int64_t> count_objects_by_kind(const sql::Db& db, std::optional<std::int64_t> source_id) {
  std::map<std::string, std::int64_t> counts;
  for (auto kind : KIND_ORDER) counts[std::string(kind)] = 0;
  try {
    auto st = db.prepare("SELECT kind, COUNT(*) FROM objects" + where("1", source_id) + " GROUP BY kind");
    if (source_id) st.bind(1, *source_id);
    while (st.step()) {
      auto it = counts.find(st.text(0));
      if (it != counts.end()) it->second = st.int64(1);
    }
  } catch (const std::exception&) {
    for (auto& [k, v] : counts) v = 0;
  }
  return counts;
}

std::int64_t count_vba_lines(const sql::Db& db, std::optional<std::int64_t> source_id) {
  try {
    // Lines are counted by their line feeds, plus a last line without one.
    auto st = db.prepare(
        "SELECT COALESCE(SUM(LENGTH(content) - LENGTH(REPLACE(content, char(10), '')) + "
        "(SUBSTR(content, -1) <> char(10))), 0) FROM objects" +
        where("kind = 'module' AND content IS NOT NULL AND content <> ''", source_id));
    if (source_id) st.bind(1, *source_id);
    if (st.step()) return st.int64(0);
  } catch (const std::exception&) {
  }
  return 0;
}

std::int64_t count_rows_tables(const sql::Db& db, std::optional<std::int64_t> source_id) {
  std::int64_t total = 0;
  try {
    auto st = db.prepare("SELECT properties FROM objects" + where("kind = 'table' AND properties IS NOT NULL", source_id));
    if (source_id) st.bind(1, *source_id);
    while (st.step()) {
      std::string text = st.text(0);
      if (text.find("row_count") == std::string::npos) continue;
      try {
        Json props = parse_json(text);
        if (!props.is_object()) continue;
        auto it = props.find("row_count");
        if (it == props.end() || !it->is_number() || it->is_boolean()) continue;
        total += it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    return 0;
  }
  return total;
}

std::string breakable(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    out += c;
    if (c == '_' || c == '.') out += "\u200B";
  }
  return out;
}

void setup_page(docx::Document& doc, const std::string& project_name) {
  doc.set_margins_cm(2.0);
  const auto style = docx::sized(8, colors::FOOTER_GREY);
  doc.footer().center().add_run("Tarnwick AI - Brackenfield Consulting | Projet " + project_name, style);
  doc.add_footer_paragraph()
      .center()
      .add_run("Page ", style)
      .add_field("PAGE", "1", style)
      .add_run(" / ", style)
      .add_field("NUMPAGES", "1", style);
}

void add_native_chart(docx::Document& doc, const std::string& caption, const reports::pptx::ChartData& data,
                      double width_cm, double height_cm) {
  doc.add_paragraph().keep_with_next().add_run(caption, docx::bold(10));
  // The page's type size: every category keeps its label.
  auto sized = data;
  sized.font_hundredths = 900;
  doc.add_paragraph().center().add_chart(
      [&](std::string_view rel) { return reports::pptx::chart_xml(sized, rel); },
      reports::pptx::chart_workbook_bytes(sized), width_cm, height_cm);
}

}  // namespace tarnwick::exporting
