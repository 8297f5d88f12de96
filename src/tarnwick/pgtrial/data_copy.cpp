#include "tarnwick/pgtrial/data_copy.hpp"

#include <stdexcept>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/pgtrial/types.hpp"

namespace tarnwick::pgtrial {

namespace fs = std::filesystem;

fs::path source_file(const std::string& recorded, const fs::path& project_dir) {
  std::error_code ec;
  const fs::path p(recorded);
  if (fs::exists(p, ec)) return p;
  if (p.is_relative()) {
    const fs::path beside = project_dir / p;
    if (fs::exists(beside, ec)) return beside;
    const fs::path by_name = project_dir / p.filename();
    if (fs::exists(by_name, ec)) return by_name;
  }
  throw std::runtime_error("fichier Access introuvable : " + recorded);
}

std::string copy_field(const std::string& access_type, bool null, const std::string& text, const std::string& bytes,
                       const long long* integer) {
  if (null) return "\\N";
  const std::string t = tarnwick::ascii_lower(access_type);
  if (t == "boolean") return (integer ? *integer != 0 : (text == "1" || text == "-1" || tarnwick::ascii_lower(text) == "true")) ? "t" : "f";
  std::string out;
  if (t == "binary" || t == "varbinary" || t == "longbinary") {
    static const char* hex = "0123456789abcdef";
    out = "\\\\x";  // bytea hex form, its backslash escaped for COPY
    for (unsigned char c : bytes) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }
  const std::string& v = integer && text.empty() ? std::to_string(*integer) : text;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::pair<long long, long long> copy_rows(const fs::path& file, const Table& table, CopySink& sink) {
  const mdb::Database db(file.string());
  const mdb::TableData data = db.read_table(table.name);
  std::vector<std::pair<int, const Column*>> cols;
  for (const auto& c : table.columns) {
    if (map_type(c.type, c.size).pg_type.empty()) continue;
    const int at = data.column_index(c.name);
    if (at < 0) throw std::runtime_error("colonne " + c.name + " absente du fichier Access");
    cols.push_back({at, &c});
  }
  long long sent = 0;
  std::string line;
  for (const auto& row : data.rows) {
    line.clear();
    for (size_t k = 0; k < cols.size(); ++k) {
      const mdb::Value& v = row[static_cast<size_t>(cols[k].first)];
      long long i = v.integer.value_or(0);
      if (k) line += '\t';
      line += copy_field(cols[k].second->type, v.null, v.text, v.bytes, v.integer ? &i : nullptr);
    }
    line += '\n';
    sink.put(line);
    ++sent;
  }
  return {static_cast<long long>(data.rows.size()), sent};
}

}  // namespace tarnwick::pgtrial
