#include "tarnwick/parsing/mdb/vba_project.hpp"

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/vba_decompress.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"

namespace tarnwick::mdb {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower_ascii(s.substr(0, prefix.size())) == lower_ascii(prefix);
}

// "Attribute <name> = <value>": hidden by the editor, in the module header
// and after procedure headers alike.
bool is_attribute_line(std::string_view line) {
  if (!starts_with_ci(line, "Attribute ")) return false;
  size_t i = 10;
  while (i < line.size() && line[i] == ' ') ++i;
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '=') ++i;
  if (i == start) return false;
  while (i < line.size() && line[i] == ' ') ++i;
  return i < line.size() && line[i] == '=';
}

std::string decode_source(std::string_view bytes, unsigned code_page) {
  try {
    return decode_to_utf8(bytes, vba_charset(code_page).c_str());
  } catch (const std::exception&) {
    return decode_to_utf8(bytes, "windows-1252");
  }
}

}  // namespace

std::vector<std::pair<std::string, int>> parse_vba_project_stream(std::string_view text) {
  std::vector<std::pair<std::string, int>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    if (line.size() > 0 && line[0] == '[') break;  // host sections follow the project's own keys
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = lower_ascii(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    int type = 0;
    if (key == "module") type = VBA_STANDARD;
    else if (key == "class") type = VBA_CLASS;
    else if (key == "docclass") type = VBA_DOCUMENT;
    else if (key == "baseclass") type = VBA_DESIGNER;
    else continue;
    if (type == VBA_DOCUMENT) value = value.substr(0, value.find('/'));
    out.emplace_back(std::string(value), type);
  }
  return out;
}

std::vector<std::string> vba_editor_lines(std::string_view source) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t eol = source.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) {
      lines.emplace_back(source.substr(pos));
      break;
    }
    lines.emplace_back(source.substr(pos, eol - pos));
    pos = eol + 1;
    if (source[eol] == '\r' && pos < source.size() && source[pos] == '\n') ++pos;
  }
  std::vector<std::string> shown;
  shown.reserve(lines.size());
  for (auto& l : lines)
    if (!is_attribute_line(l)) shown.push_back(std::move(l));
  return shown;
}

std::string vba_join_lines(const std::vector<std::string>& lines, size_t start, size_t count) {
  std::string out;
  if (start < 1) start = 1;
  for (size_t i = start - 1; i < lines.size() && i < start - 1 + count; ++i) {
    if (i != start - 1) out += "\r\n";
    out += lines[i];
  }
  return out;
}

VbaProject read_vba_project(const StorageNode& root) {
  VbaProject project;
  const StorageNode* proj = storage_find(root, "VBA/VBAProject");
  if (!proj) return project;  // no code in this database
  if (const StorageNode* e = storage_child(*proj, "Jet3Error"); e && e->is_stream) throw StorageFormatError(e->data);
  const StorageNode* vba = storage_child(*proj, "VBA");
  const StorageNode* dir = vba ? storage_child(*vba, "dir") : nullptr;
  if (!dir || !dir->is_stream) throw StorageFormatError("projet VBA sans repertoire (dir)");
  const VbaDirInfo info = parse_vba_dir(vba_decompress(dir->data));
  project.name = info.project_name;
  project.code_page = info.code_page;
  project.references = info.references;

  std::vector<std::pair<std::string, int>> kinds;
  if (const StorageNode* ps = storage_child(*proj, "PROJECT"); ps && ps->is_stream)
    kinds = parse_vba_project_stream(decode_source(ps->data, info.code_page));

  const StorageNode* jet3_modules = storage_child(*proj, "Jet3Modules");
  for (const VbaDirModule& m : info.modules) {
    VbaComponent c;
    c.name = m.name;
    int type = 0;
    const std::string lname = lower_ascii(m.name);
    for (const auto& [n, t] : kinds)
      if (lower_ascii(n) == lname) type = t;
    if (type == 0) {
      if (m.procedural) type = VBA_STANDARD;
      else if (starts_with_ci(m.name, "Form_") || starts_with_ci(m.name, "Report_")) type = VBA_DOCUMENT;
      else type = VBA_CLASS;
    }
    c.type = type;
    try {
      // Access 97 keeps each module in a row of its own, found by the module's name.
      const StorageNode* s = nullptr;
      if (jet3_modules) {
        s = storage_child(*jet3_modules, m.name);
        if (!s || !s->is_stream) throw StorageFormatError("module illisible ou absent de MSysModules2 : " + m.name);
      } else {
        s = storage_child(*vba, m.stream_name);
        if (!s || !s->is_stream) throw StorageFormatError("flux du module introuvable : " + m.stream_name);
      }
      if (m.text_offset > s->data.size()) throw StorageFormatError("decalage du source hors du flux du module");
      const std::string src = vba_decompress(std::string_view(s->data).substr(m.text_offset));
      c.source_bytes = src.size();
      c.lines = vba_editor_lines(decode_source(src, info.code_page));
    } catch (const StorageFormatError& e) {
      c.error = e.what();
    }
    project.components.push_back(std::move(c));
  }
  return project;
}

}  // namespace tarnwick::mdb
