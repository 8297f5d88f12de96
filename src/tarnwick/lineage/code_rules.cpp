// Lineage rules for VBA module code and macro text.
#include <algorithm>
#include <unordered_set>

#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::lineage {

namespace {

// Counts the row under its mechanism as it builds it, so callers should call this only for rows
// they keep. A row built and then dropped would still show in the totals of `by_mechanism`.
IORow make_row(std::int64_t id, const char* direction, const std::string& mechanism, std::string target,
               std::string evidence, double confidence, DetectionStats& stats) {
  stats.bump(mechanism);
  return IORow{id, direction, mechanism, std::move(target), std::move(evidence), confidence};
}

void transfer_rows(std::int64_t id, const std::string& code, const Regex& re, const char* import_mech,
                   const char* export_mech, DetectionStats& stats, std::vector<IORow>& rows) {
  for (const auto& m : re.find_all(code)) {
    std::string constant = m.str(1);
    std::string object = strip(m.str(2));
    std::string file = strip(m.str(3));
    if (_is_import_ac(constant))
      rows.push_back(make_row(id, "input", import_mech, file + " -> " + object, _snippet(code, m.begin(), m.end()), 1.0,
                              stats));
    else if (_is_export_ac(constant))
      rows.push_back(make_row(id, "output", export_mech, object + " -> " + file, _snippet(code, m.begin(), m.end()), 1.0,
                              stats));
  }
}

bool starts_with_select(const std::string& s) { return to_lower_utf8(s).rfind("select", 0) == 0; }

// Python's str.splitlines: every line-break convention, no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the caller must keep that string alive and unchanged while it
  // uses the lines.
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    // The unsigned type matters: where `char` is signed, bytes such as 0xC2 and 0xE2 would be
    // negative and the multi-byte breaks would never be recognised.
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t brk = 0;
    // A CR LF pair is consumed as one break of two bytes; taken separately it would add an empty
    // line between the two.
    if (c == '\r') brk = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) brk = 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) brk = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      brk = 3;
    if (brk) {
      lines.push_back(text.substr(start, i - start));
      i += brk;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// Rows come out grouped by rule, not in the order of the calls in the module. All matching and all
// snippets use the one `code` string, because match offsets are byte positions in it and would not
// fit `raw_code` if `valid_utf8` changed its length.
std::vector<IORow> module_rows(std::int64_t id, std::string_view raw_code, DetectionStats& stats) {
  const Patterns& p = patterns();
  std::string code = valid_utf8(raw_code);
  std::vector<IORow> rows;

  transfer_rows(id, code, p.vba_transfertext, "file_import_text", "file_export_text", stats, rows);
  transfer_rows(id, code, p.vba_transferspreadsheet, "file_import_excel", "file_export_excel", stats, rows);

  // Groups 2 and 4 are the object name and the output file; the object type and the format in
  // groups 1 and 3 are not kept.
  for (const auto& m : p.vba_outputto.find_all(code))
    rows.push_back(make_row(id, "output", "output_to", strip(m.str(2)) + " -> " + strip(m.str(4)),
                            _snippet(code, m.begin(), m.end()), 1.0, stats));

  for (const auto& m : p.vba_sendobject.find_all(code)) {
    std::string object = strip(m.str(2));
    // The pattern accepts an empty object name, as in a message sent with no attached object, so a
    // fixed label stands in for the target.
    rows.push_back(make_row(id, "output", "email_send", object.empty() ? "(email)" : object,
                            _snippet(code, m.begin(), m.end()), 1.0, stats));
  }

  // One flag for the whole module: any recordset write call makes every
  // recordset opened by name a write target.
  bool writes = p.vba_rs_write.test(code);
  // Names already reported for this module, compared exactly as cleaned, so reopening the same
  // recordset adds no second row.
  std::unordered_set<std::string> taken;
  for (const auto& m : p.vba_openrecordset.find_all(code)) {
    std::string arg = _clean_table_name(m.str(2));
    std::string evidence = _snippet(code, m.begin(), m.end());
    // Take `OpenRecordset("SELECT * FROM T")`. With no write call in the module, the SQL text
    // itself is the target of a read at 0.9. With an `.Edit` anywhere, it becomes `(SQL inline)`
    // at 0.8, while a plain table name turns into an output. The inline case bypasses `taken`, so
    // repeats each add a row, which `detect_all` later merges because their keys are equal.
    if (writes) {
      if (starts_with_select(arg)) {
        rows.push_back(make_row(id, "input", "vba_recordset_read", "(SQL inline)", evidence, 0.8, stats));
      } else if (taken.insert(arg).second) {
        rows.push_back(make_row(id, "output", "vba_recordset_write", arg, evidence, 0.8, stats));
      }
    } else if (taken.insert(arg).second) {
      rows.push_back(make_row(id, "input", "vba_recordset_read", arg, evidence, 0.9, stats));
    }
  }

  for (const auto& m : p.vba_runsql.find_all(code)) {
    std::string sql = m.str(1);
    // Only SQL that `match_action` recognises gives a row; the mechanism and the target both come
    // from it.
    if (auto a = match_action(sql))
      rows.push_back(make_row(id, "output", a->mechanism, a->target, "RunSQL: " + prefix_chars(sql, 200), 1.0, stats));
  }

  // Calls that name a query, a report or an SQL statement, outside comments.
  for (const auto& m : p.vba_openquery.find_all(code)) {
    if (in_vba_comment(code, m.begin())) continue;
    rows.push_back(make_row(id, "input", "sql_read", strip(m.str(1)), _snippet(code, m.begin(), m.end()), 0.6, stats));
  }
  // The pattern accepts `.Execute` on any object, so `match_action` does the filtering: a call
  // whose text is not an action statement leaves no row.
  for (const auto& m : p.vba_execute.find_all(code)) {
    if (in_vba_comment(code, m.begin())) continue;
    std::string sql = m.str(1);
    if (auto a = match_action(sql))
      rows.push_back(make_row(id, "output", a->mechanism, a->target, "Execute: " + prefix_chars(sql, 200), 1.0, stats));
  }
  for (const auto& m : p.vba_openreport.find_all(code)) {
    if (in_vba_comment(code, m.begin())) continue;
    rows.push_back(
        make_row(id, "output", "report_print", strip(m.str(1)), _snippet(code, m.begin(), m.end()), 0.6, stats));
  }
  return rows;
}

// Looks only at the part of the line before `pos`, so a comment that starts later on the same line
// does not count. An offset past the end is clamped, and `pos` 0 is handled apart because `pos -
// 1` would wrap around.
bool in_vba_comment(std::string_view code, size_t pos) {
  pos = std::min(pos, code.size());
  size_t start = pos == 0 ? std::string_view::npos : code.find_last_of("\r\n", pos - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view line = code.substr(start, pos - start);
  size_t first = line.find_first_not_of(" \t");
  // `Rem` must end as a word: `Rem old call` is a comment, `Remove x` is not. The length tests
  // come first so that `line[first + 3]` is read only when it exists.
  if (first != std::string_view::npos && line.size() - first >= 3 && istarts_with_ascii(line.substr(first), "rem") &&
      (line.size() - first == 3 || line[first + 3] == ' ' || line[first + 3] == '\t'))
    return true;
  // A doubled quote inside a literal flips the flag twice and leaves it as it was. In `s = "it's"`
  // the apostrophe falls while the flag is set and is ignored.
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == '\'' && !quoted) return true;
  }
  return false;
}

namespace {

// Access's macro text stores the transfer type as its number; the rules read
// the constant's name (acImportDelim, acExport, ...).
std::string transfer_constant_name(bool text, const std::string& value) {
  // The position in each array is the stored number, so the order must not change. For text
  // transfers "2" gives `acExportDelim`; for spreadsheets "1" gives `acExport`.
  static const char* const TEXT[] = {"acImportDelim", "acImportFixed", "acExportDelim", "acExportFixed",
                                     "acExportMerge", "acLinkDelim",   "acLinkFixed",   "acImportHTML",
                                     "acExportHTML",  "acLinkHTML"};
  static const char* const SHEET[] = {"acImport", "acExport", "acLink"};
  // Names already spelled out pass through unchanged. The limit of two digits also keeps
  // `std::stoul` within range.
  if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) return value;
  size_t n = std::stoul(value);
  if (text && n < std::size(TEXT)) return TEXT[n];
  if (!text && n < std::size(SHEET)) return SHEET[n];
  return value;
}

// Arguments are read by position, in the order their lines appeared in the macro text. An action
// with no rule gives no row.
std::optional<IORow> _flush_action(std::int64_t id, const std::string& action, const std::vector<std::string>& args,
                                   DetectionStats& stats) {
  // A macro may list fewer arguments than a rule reads; the missing ones become empty text instead
  // of an access past the end.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  std::string name = to_lower_utf8(action);
  if (name == "transfertext" || name == "transferspreadsheet") {
    bool text = name == "transfertext";
    std::string constant = transfer_constant_name(text, arg(0)), object = arg(2), file = arg(3);
    std::string evidence = std::string("Macro action ") + (text ? "TransferText" : "TransferSpreadsheet") + " (" +
                           constant + ")";
    if (_is_import_ac(constant))
      return make_row(id, "input", text ? "file_import_text" : "file_import_excel", file + " -> " + object, evidence,
                      1.0, stats);
    if (_is_export_ac(constant))
      return make_row(id, "output", text ? "file_export_text" : "file_export_excel", object + " -> " + file, evidence,
                      1.0, stats);
    return std::nullopt;
  }
  if (name == "outputto")
    return make_row(id, "output", "output_to", arg(1) + " -> " + arg(3), "Macro action OutputTo (" + arg(0) + ")", 1.0,
                    stats);
  if (name == "sendobject") {
    std::string object = arg(1);
    return make_row(id, "output", "email_send", object.empty() ? "(email)" : object,
                    "Macro action SendObject (" + arg(0) + ")", 1.0, stats);
  }
  if (name == "openquery") return make_row(id, "input", "sql_read", arg(0), "Macro action OpenQuery", 0.6, stats);
  if (name == "openreport")
    return make_row(id, "output", "report_print", arg(0), "Macro action OpenReport", 0.6, stats);
  if (name == "runsql") {
    std::string sql = arg(0);
    if (auto a = match_action(sql))
      return make_row(id, "output", a->mechanism, a->target, "Macro RunSQL: " + prefix_chars(sql, 200), 1.0, stats);
  }
  return std::nullopt;
}

}  // namespace

namespace {
// Access writes every argument as a quoted text with C-style escapes
// (Argument ="SELECT * FROM t WHERE a=\"x\"", line breaks as \015\012);
// the value is the text between the quotes, unescaped.
std::string unquote_argument(const std::string& value) {
  // The length test stops a lone quote from serving as both the opening and the closing one.
  // Unquoted values are returned as they are.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < last) {
      char n = value[i + 1];
      // Three octal digits make one byte: `\015` is 0*64 + 1*8 + 5 = 13, a carriage return. The
      // bound on `i + 3` keeps the digits inside the closing quote.
      if (n >= '0' && n <= '7' && i + 3 < last && value[i + 2] >= '0' && value[i + 2] <= '7' &&
          value[i + 3] >= '0' && value[i + 3] <= '7') {
        out += static_cast<char>(((n - '0') << 6) | ((value[i + 2] - '0') << 3) | (value[i + 3] - '0'));
        i += 3;
        continue;
      }
      // Any other escape drops the backslash and keeps the next character, so `\"` gives a quote
      // and `\\` a single backslash.
      out += n;
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}
}  // namespace

// Reads the text as a sequence: an Action line opens an action, the Argument lines after it are
// collected, and the next Action line or the end of the text emits it. Arguments before the first
// action are ignored.
std::vector<IORow> macro_rows(std::int64_t id, std::string_view raw_text, DetectionStats& stats) {
  const Patterns& p = patterns();
  std::string text = valid_utf8(raw_text);
  std::vector<IORow> rows;
  std::optional<std::string> action;
  std::vector<std::string> args;
  auto flush = [&] {
    if (!action) return;
    if (auto row = _flush_action(id, *action, args, stats)) rows.push_back(std::move(*row));
    action.reset();
    args.clear();
  };
  for (std::string_view line : split_lines(text)) {
    if (auto m = p.macro_action.search(line)) {
      // The previous action must be emitted before `action` is overwritten, as the lambda reads
      // both `action` and `args`.
      flush();
      action = m->str(1);
      continue;
    }
    if (action) {
      // Unescaping happens after the text was split, so line breaks decoded from an argument stay
      // inside its value.
      if (auto m = p.macro_arg.search(line)) args.push_back(unquote_argument(strip(m->str(1))));
    }
  }
  // No Action line follows the last action, so without this call its row would be lost.
  flush();
  return rows;
}

std::vector<IORow> _detect_module_io(sql::Db& db, DetectionStats& stats) {
  return rows_over_contents(db, "module", stats.modules_scanned, &module_rows, stats);
}

std::vector<IORow> _detect_macro_io(sql::Db& db, DetectionStats& stats) {
  return rows_over_contents(db, "macro", stats.macros_scanned, &macro_rows, stats);
}

}  // namespace tarnwick::lineage
