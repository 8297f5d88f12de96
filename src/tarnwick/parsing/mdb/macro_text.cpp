#include "tarnwick/parsing/mdb/macro_text.hpp"

#include <algorithm>
#include <cstdint>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/jet/text.hpp"
#include "tarnwick/parsing/mdb/macro_actions.hpp"

namespace tarnwick::mdb {

namespace {

constexpr size_t ROWS_START = 0x26;   // after the header and its "4" "3x" marker
constexpr size_t JET3_ROWS_AT = 0x22;  // Access 97: after the header and its u16 size of extra bytes
constexpr size_t ROW_FIXED = 36;      // u16 0, action, row, 14 offsets, area length
constexpr unsigned NO_STRING = 0xFFFF;
constexpr size_t ARGUMENTS = 10;
constexpr const char* XML_PREFIX = "_AXL:";

unsigned u16(std::string_view b, size_t pos) {
  return static_cast<unsigned char>(b[pos]) | (static_cast<unsigned char>(b[pos + 1]) << 8);
}

std::optional<std::string> area_string(std::string_view area, unsigned off) {
  if (off == NO_STRING) return std::nullopt;
  if (off >= area.size() || (off & 1)) throw StorageFormatError("macro illisible (texte hors de sa ligne)");
  size_t end = off;
  while (end + 1 < area.size() && !(area[end] == 0 && area[end + 1] == 0)) end += 2;
  if (end + 1 >= area.size()) throw StorageFormatError("macro illisible (texte non termine)");
  return decode_to_utf8(area.substr(off, end - off), "UTF-16LE");
}

// Action names from the macro's XML, in document order.
std::vector<std::string> xml_action_names(const MacroDesign& m) {
  std::string xml;
  for (const MacroRow& r : m.rows)
    if (r.action == 0 && r.comment && r.comment->rfind(XML_PREFIX, 0) == 0) xml += r.comment->substr(5);
  std::vector<std::string> names;
  const std::string tag = "<Action Name=\"";
  for (size_t p = xml.find(tag); p != std::string::npos; p = xml.find(tag, p)) {
    p += tag.size();
    size_t q = xml.find('"', p);
    if (q == std::string::npos) break;
    names.push_back(xml.substr(p, q - p));
  }
  return names;
}

// Where the texts of a row are: UTF-16LE at even offsets (Access 2000 and
// later), or one byte a character in a code page (Access 97).
struct RowText {
  bool single_byte = false;
  int code_page = 0;

  std::optional<std::string> at(std::string_view area, unsigned off) const {
    if (!single_byte) return area_string(area, off);
    if (off == NO_STRING) return std::nullopt;
    if (off >= area.size()) throw StorageFormatError("macro illisible (texte hors de sa ligne)");
    const size_t end = area.find('\0', off);
    if (end == std::string_view::npos) throw StorageFormatError("macro illisible (texte non termine)");
    return jet::decode_text(area.substr(off, end - off), true, code_page);
  }
};

MacroDesign parse_rows(std::string_view b, size_t rows_start, const RowText& text) {
  MacroDesign m;
  m.columns_shown = u16(b, 0);
  size_t pos = rows_start;
  for (;;) {
    if (b.size() - pos == 2 && u16(b, pos) == 0) break;  // end mark
    if (b.size() - pos < ROW_FIXED) throw StorageFormatError("macro illisible (ligne tronquee)");
    MacroRow r;
    r.action = static_cast<int>(u16(b, pos + 2));
    r.row_number = static_cast<int>(u16(b, pos + 4));
    unsigned offs[14];
    for (int i = 0; i < 14; ++i) offs[i] = u16(b, pos + 6 + 2 * i);
    const size_t len = u16(b, pos + 34);
    if (b.size() - pos - ROW_FIXED < len) throw StorageFormatError("macro illisible (textes tronques)");
    const std::string_view area = b.substr(pos + ROW_FIXED, len);
    r.comment = text.at(area, offs[1]);
    r.condition = text.at(area, offs[2]);
    r.macro_name = text.at(area, offs[3]);
    for (size_t i = 0; i < ARGUMENTS; ++i) r.arguments.push_back(text.at(area, offs[4 + i]));
    m.rows.push_back(std::move(r));
    pos += ROW_FIXED + len;
  }
  return m;
}

}  // namespace

MacroDesign parse_macro_rows(std::string_view b) {
  if (b.size() < ROWS_START + 2 || u16(b, 0x20) != 4) throw StorageFormatError("macro illisible (en-tete inconnu)");
  return parse_rows(b, ROWS_START, RowText{});
}

MacroDesign parse_macro_rows_jet3(std::string_view b, unsigned code_page) {
  // The u16 at 0x20 is the size of what precedes the rows: 0, or 4 (the
  // "3x" marker of later versions).
  if (b.size() < JET3_ROWS_AT + 2) throw StorageFormatError("macro illisible (en-tete inconnu)");
  const unsigned extra = u16(b, 0x20);
  if (extra != 0 && extra != 4) throw StorageFormatError("macro illisible (en-tete inconnu)");
  if (b.size() < JET3_ROWS_AT + extra + 2) throw StorageFormatError("macro illisible (en-tete inconnu)");
  return parse_rows(b, JET3_ROWS_AT + extra, RowText{true, static_cast<int>(code_page)});
}

std::string macro_quote(std::string_view v) {
  std::string out = "\"";
  for (char ch : v) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string macro_save_as_text(const MacroDesign& m) {
  // When the XML lists exactly one action per action row, it names them.
  std::vector<std::string> xml_names = xml_action_names(m);
  size_t action_rows = 0;
  for (const MacroRow& r : m.rows) action_rows += r.action != 0;
  if (xml_names.size() != action_rows) xml_names.clear();

  std::string out = "Version =196611\r\nColumnsShown =" + std::to_string(m.columns_shown) + "\r\n";
  size_t action_index = 0;
  for (const MacroRow& r : m.rows) {
    size_t last_arg = 0;
    for (size_t i = 0; i < r.arguments.size(); ++i)
      if (r.arguments[i]) last_arg = i + 1;
    if (r.action == 0 && !r.macro_name && !r.condition && !r.comment && last_arg == 0) continue;
    out += "Begin\r\n";
    if (r.macro_name) out += "    MacroName =" + macro_quote(*r.macro_name) + "\r\n";
    if (r.condition) out += "    Condition =" + macro_quote(*r.condition) + "\r\n";
    if (r.action != 0) {
      std::optional<MacroActionInfo> info = macro_action_by_code(r.action);
      if (!info && !xml_names.empty()) info = macro_action_by_name(xml_names[action_index]);
      std::string name = info ? info->name
                              : (!xml_names.empty() ? xml_names[action_index] : std::to_string(r.action));
      ++action_index;
      out += "    Action =" + macro_quote(name) + "\r\n";
      size_t n = std::max(last_arg, info ? static_cast<size_t>(info->arguments) : size_t{0});
      for (size_t i = 0; i < n; ++i)
        out += "    Argument =" + macro_quote(i < r.arguments.size() && r.arguments[i] ? *r.arguments[i] : "") + "\r\n";
    }
    if (r.comment) out += "    Comment =" + macro_quote(*r.comment) + "\r\n";
    out += "End\r\n";
  }
  return out;
}

std::string read_macro_text(const StorageNode& root, const StorageEntry& entry) {
  const StorageNode* c = storage_child(root, "Scripts");
  const StorageNode* s = c ? storage_child(*c, entry.storage) : nullptr;
  const StorageNode* blob = s ? storage_child(*s, "Blob") : nullptr;
  if (!blob || !blob->is_stream) throw StorageFormatError("macro introuvable : " + entry.name);
  if (const unsigned cp = storage_jet3_code_page(root)) return macro_save_as_text(parse_macro_rows_jet3(blob->data, cp));
  return macro_save_as_text(parse_macro_rows(blob->data));
}

}  // namespace tarnwick::mdb
