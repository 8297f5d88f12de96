#include "tarnwick/export/xlsx_trial_checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/export/report_common.hpp"
#include "tarnwick/pgtrial/trials.hpp"

namespace tarnwick::reports {

namespace {

constexpr size_t CELL_CHARS = 200;  // a memo's minimum is shown by its head

const char* kind_label(pgtrial::CheckKind k) {
  switch (k) {
    case pgtrial::CheckKind::integer: return "entier";
    case pgtrial::CheckKind::exact: return "décimal exact";
    case pgtrial::CheckKind::real: return "réel simple";
    case pgtrial::CheckKind::float8: return "réel double";
    case pgtrial::CheckKind::date: return "date";
    case pgtrial::CheckKind::boolean: return "oui/non";
    case pgtrial::CheckKind::text: return "texte";
    case pgtrial::CheckKind::uuid: return "GUID";
    case pgtrial::CheckKind::bytes: return "binaire";
  }
  return "texte";
}

// A figure as a number: floating-point figures always (they are doubles);
// integers and exact decimals when a spreadsheet holds them exactly (at most
// 15 significant digits), else as text.
bool as_number(const std::string& text, pgtrial::CheckKind kind, double& out) {
  if (text.empty() || text.size() > 40) return false;
  const bool floating = kind == pgtrial::CheckKind::real || kind == pgtrial::CheckKind::float8;
  int digits = 0;
  bool leading = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '-' && i == 0) || c == '.') continue;
    if (floating && (c == 'e' || c == 'E' || c == '+' || c == '-')) continue;
    if (c < '0' || c > '9') return false;
    if (c != '0') leading = false;
    if (!leading) ++digits;
  }
  if (!floating && digits > 15) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

}  // namespace

std::int64_t add_trial_checks_sheet(lxw_workbook* wb, const sql::Db& db) {
  bool any = false;
  pgtrial::for_each_column_check(db, [&](const std::string&, const std::string&, const pgtrial::ColumnCheck&) { any = true; });
  if (!any) return -1;
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Vérification des valeurs");
  if (!ws) throw std::runtime_error("ajout de l'onglet impossible : Vérification des valeurs");
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_text_wrap(header);
  format_set_bg_color(header, 0xD9E1F2);
  format_set_border(header, LXW_BORDER_THIN);
  lxw_format* red = workbook_add_format(wb);
  format_set_bg_color(red, 0xF8CBAD);
  const std::vector<std::string> headers = {
      "Base",          "Table",          "Colonne",           "Comparaison",        "Valeurs Access",
      "Valeurs PostgreSQL", "Nuls Access", "Nuls PostgreSQL",   "Minimum Access",     "Minimum PostgreSQL",
      "Maximum Access", "Maximum PostgreSQL", "Somme Access",    "Somme PostgreSQL",   "Empreinte Access",
      "Empreinte PostgreSQL", "Identique",  "Différence"};
  std::vector<size_t> widest(headers.size(), 10);
  for (size_t c = 0; c < headers.size(); ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), header);
  worksheet_set_row(ws, 0, 30, nullptr);
  std::int64_t rows = 0;
  pgtrial::for_each_column_check(db, [&](const std::string& database, const std::string& table, const pgtrial::ColumnCheck& c) {
    ++rows;
    const auto r = static_cast<lxw_row_t>(rows);
    lxw_format* fill = c.equal ? nullptr : red;
    auto text = [&](size_t col, const std::string& value) {
      const std::string v = xml_safe_prefix(value, CELL_CHARS);
      widest[col] = std::max(widest[col], std::min<size_t>(v.size(), 60));
      worksheet_write_string(ws, r, static_cast<lxw_col_t>(col), v.c_str(), fill);
    };
    auto number = [&](size_t col, double v, size_t shown) {
      widest[col] = std::max(widest[col], std::min<size_t>(shown, 30));
      worksheet_write_number(ws, r, static_cast<lxw_col_t>(col), v, fill);
    };
    // Counts always, and the figures of numbers, as numbers.
    const bool numeric = c.kind == pgtrial::CheckKind::integer || c.kind == pgtrial::CheckKind::exact ||
                         c.kind == pgtrial::CheckKind::real || c.kind == pgtrial::CheckKind::float8;
    auto figure = [&](size_t col, const std::string& value, bool numbers) {
      double v = 0;
      if (numbers && as_number(value, c.kind, v)) number(col, v, value.size());
      else text(col, value);
    };
    text(0, database);
    text(1, table);
    text(2, c.column);
    text(3, kind_label(c.kind));
    number(4, static_cast<double>(c.access.count), 8);
    number(5, static_cast<double>(c.server.count), 8);
    number(6, static_cast<double>(c.access.nulls), 8);
    number(7, static_cast<double>(c.server.nulls), 8);
    figure(8, c.access.min, numeric);
    figure(9, c.server.min, numeric);
    figure(10, c.access.max, numeric);
    figure(11, c.server.max, numeric);
    figure(12, c.access.sum, numeric || c.kind == pgtrial::CheckKind::bytes);
    figure(13, c.server.sum, numeric || c.kind == pgtrial::CheckKind::bytes);
    text(14, c.access.digest);  // up to 40 digits: a text, never a rounded number
    text(15, c.server.digest);
    text(16, c.equal ? "oui" : "non");
    text(17, c.difference);
  });
  worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(headers.size() - 1));
  worksheet_freeze_panes(ws, 1, 3);
  for (size_t c = 0; c < headers.size(); ++c)
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), static_cast<double>(widest[c] + 2), nullptr);
  return rows;
}

}  // namespace tarnwick::reports
