#include "tarnwick/analysis/name_scope.hpp"

#include <algorithm>
#include <unordered_map>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

namespace {

// The file name of a Windows or POSIX path, lower-cased.
std::string file_key(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return tarnwick::ascii_lower(tarnwick::strip(cut == std::string_view::npos ? path : path.substr(cut + 1)));
}

}  // namespace

std::string table_name_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '[' && c != ']') out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

NameScope::NameScope(const sql::Db& db) {
  // Sources by file name; a file name two sources share leads nowhere.
  std::unordered_map<std::string, std::int64_t> by_file;
  {
    auto st = db.prepare("SELECT id, original_path FROM sources ORDER BY id");
    while (st.step()) {
      auto [it, fresh] = by_file.emplace(file_key(st.text(1)), st.int64(0));
      if (!fresh) it->second = -1;
    }
  }
  auto st = db.prepare(
      "SELECT source_id, name, properties FROM objects WHERE kind = 'table' AND properties IS NOT NULL "
      "AND json_valid(properties) AND json_extract(properties, '$.source_db') IS NOT NULL ORDER BY id");
  while (st.step()) {
    Json p;
    try {
      p = parse_json(st.text(2));
    } catch (const std::exception&) {
      continue;
    }
    auto text = [&](const char* key) {
      auto it = p.find(key);
      return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string link_type = text("link_type");
    if (!link_type.empty() && link_type != "linked_accdb") continue;
    auto target = by_file.find(file_key(text("source_db")));
    if (target == by_file.end() || target->second < 0 || target->second == st.int64(0)) continue;
    const std::string remote = text("source_table");
    links_[{st.int64(0), table_name_key(st.text(1))}] = {target->second,
                                                         table_name_key(remote.empty() ? st.text(1) : remote)};
  }
}

std::vector<TableKey> NameScope::resolve(std::int64_t source, std::string_view name) const {
  std::vector<TableKey> out{{source, table_name_key(name)}};
  for (auto it = links_.find(out.back()); it != links_.end(); it = links_.find(out.back())) {
    if (std::find(out.begin(), out.end(), it->second) != out.end()) break;  // a cycle of links
    out.push_back(it->second);
  }
  return out;
}

}  // namespace tarnwick::analysis
