#include "tarnwick/estate/links.hpp"

#include <algorithm>
#include <cctype>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/storage/password_mask.hpp"

namespace tarnwick::estate {

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}
bool starts_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

struct Choice {
  std::optional<std::int64_t> target;
  std::vector<std::int64_t> candidates;
};

// Among `pool`, the databases holding the most of `names`; a single best
// with every name found is the target (when `need_all`), else candidates.
Choice by_tables(const std::vector<const SourceFacts*>& pool, const std::set<std::string>& names, bool need_all) {
  Choice c;
  size_t best = 0;
  std::vector<std::int64_t> best_ids;
  for (const SourceFacts* s : pool) {
    size_t n = 0;
    for (const auto& t : names) n += s->local_tables.count(t);
    if (n == 0 || n < best) continue;
    if (n > best) {
      best = n;
      best_ids.clear();
    }
    best_ids.push_back(s->id);
  }
  if (best_ids.size() == 1 && (!need_all || best == names.size())) c.target = best_ids.front();
  if (!c.target) c.candidates = best_ids;
  return c;
}

}  // namespace

std::string ConnectItems::get(const std::string& key) const {
  auto it = items.find(key);
  return it == items.end() ? std::string() : it->second;
}

ConnectItems parse_connect(std::string_view connect) {
  ConnectItems out;
  size_t pos = 0;
  bool first = true;
  while (pos <= connect.size()) {
    size_t end = connect.find(';', pos);
    if (end == std::string_view::npos) end = connect.size();
    const std::string_view item = connect.substr(pos, end - pos);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (first) out.prefix = trim(item);
    } else {
      out.items[upper(trim(item.substr(0, eq)))] = trim(item.substr(eq + 1));
    }
    first = false;
    if (end == connect.size()) break;
    pos = end + 1;
  }
  return out;
}

std::string path_key(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::string file_name_key(std::string_view path) {
  const std::string k = path_key(path);
  const size_t slash = k.find_last_of('/');
  return slash == std::string::npos ? k : k.substr(slash + 1);
}

bool is_hidden_table_name(std::string_view name) {
  if (starts_ci(name, "msys")) return true;
  if (name.size() < 35 || !starts_ci(name, "f_") || name[34] != '_') return false;
  for (size_t i = 2; i < 34; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string link_kind(const LinkedTable& t) {
  if (t.link_type == "linked_accdb") return "access";
  if (t.link_type == "linked_odbc") return "odbc";
  const ConnectItems c = parse_connect(t.connect);
  if (starts_ci(c.prefix, "excel")) return "excel";
  if (starts_ci(c.prefix, "text")) return "text";
  if (starts_ci(c.prefix, "wss") || starts_ci(c.prefix, "sharepoint")) return "sharepoint";
  if (starts_ci(c.prefix, "odbc")) return "odbc";
  return "other";
}

std::vector<Link> resolve_links(const std::vector<SourceFacts>& sources, const std::vector<LinkedTable>& tables,
                                const std::vector<VbaReference>& references) {
  std::map<std::string, std::vector<const SourceFacts*>> by_path, by_file;
  std::map<std::string, const SourceFacts*> by_name;
  for (const auto& s : sources) {
    by_path[path_key(s.path)].push_back(&s);
    by_file[file_name_key(s.path)].push_back(&s);
    by_name.emplace(normalize_name(s.display_name), &s);
  }
  auto others = [&](std::int64_t self, const std::vector<const SourceFacts*>& pool) {
    std::vector<const SourceFacts*> out;
    for (const SourceFacts* s : pool)
      if (s->id != self) out.push_back(s);
    return out;
  };
  std::vector<const SourceFacts*> everyone;
  for (const auto& s : sources) everyone.push_back(&s);

  // The foreign tables each front end reads from one stored path, the
  // evidence for a resolution by table names.
  std::map<std::pair<std::int64_t, std::string>, std::set<std::string>> group_names;
  for (const auto& t : tables) {
    if (link_kind(t) != "access") continue;
    const std::string foreign = t.source_table.empty() ? t.name : t.source_table;
    if (is_hidden_table_name(foreign)) continue;
    group_names[{t.source_id, path_key(t.source_db)}].insert(normalize_name(foreign));
  }

  std::vector<Link> links;
  for (const auto& t : tables) {
    Link l;
    l.source_id = t.source_id;
    l.object_id = t.object_id;
    l.reference = t.name;
    l.kind = link_kind(t);
    l.foreign_name = t.source_table;
    const std::string connect = storage::mask_passwords(t.connect);
    const ConnectItems c = parse_connect(connect);
    l.stored_path = t.source_db.empty() ? c.get("DATABASE") : storage::mask_passwords(t.source_db);
    if (l.kind != "access") {
      l.status = "external";
      if (l.kind == "odbc") {
        l.server = c.get("SERVER");
        if (l.server.empty()) l.server = c.get("DSN").empty() ? c.get("DBQ") : "DSN=" + c.get("DSN");
        l.database = c.get("DATABASE");
        l.stored_path = connect;
      }
      links.push_back(std::move(l));
      continue;
    }
    const std::string foreign = normalize_name(t.source_table.empty() ? t.name : t.source_table);
    Choice choice;
    if (auto it = by_path.find(path_key(l.stored_path)); it != by_path.end() && !l.stored_path.empty()) {
      const auto pool = others(t.source_id, it->second);
      if (!pool.empty()) {
        choice = by_tables(pool, {foreign}, false);
        if (!choice.target) choice.target = pool.front()->id;
        l.resolved_by = "path";
      }
    }
    if (!l.resolved_by) {
      if (auto it = by_file.find(file_name_key(l.stored_path)); it != by_file.end() && !l.stored_path.empty()) {
        const auto pool = others(t.source_id, it->second);
        if (!pool.empty()) {
          choice = by_tables(pool, group_names[{t.source_id, path_key(t.source_db)}], false);
          if (!choice.target) choice.target = pool.front()->id;
          choice.candidates.clear();
          l.resolved_by = "file_name";
        }
      }
    }
    if (!l.resolved_by && !is_hidden_table_name(foreign)) {
      const auto& names = group_names[{t.source_id, path_key(t.source_db)}];
      choice = by_tables(others(t.source_id, everyone), names, true);
      if (choice.target) l.resolved_by = "tables";
    }
    l.target_source_id = choice.target;
    l.candidates = choice.candidates;
    l.status = !l.resolved_by ? "missing" : *l.resolved_by == "path" ? "resolved" : "stale_path";
    links.push_back(std::move(l));
  }

  auto by_stored_path = [&](const VbaReference& r, const std::string& path, Link& l) {
    if (auto it = by_path.find(path_key(path)); it != by_path.end()) {
      const auto pool = others(r.source_id, it->second);
      if (!pool.empty()) l.target_source_id = pool.front()->id, l.resolved_by = "path";
    }
    if (!l.resolved_by)
      if (auto it = by_file.find(file_name_key(path)); it != by_file.end()) {
        const auto pool = others(r.source_id, it->second);
        if (!pool.empty()) l.target_source_id = pool.front()->id, l.resolved_by = "file_name";
      }
  };
  for (const auto& r : references) {
    Link l;
    l.source_id = r.source_id;
    if (r.object_id) l.object_id = r.object_id;
    l.reference = r.text;
    l.kind = "vba_reference";
    if (!r.project_path.empty()) {
      // A project reference: its stored path, else its file name, else the
      // referenced project's name as a scanned database's name.
      l.stored_path = r.project_path;
      by_stored_path(r, r.project_path, l);
      if (!l.resolved_by)
        if (auto it = by_name.find(normalize_name(r.text)); it != by_name.end() && it->second->id != r.source_id) {
          l.target_source_id = it->second->id;
          l.resolved_by = "project_name";
        }
      l.status = !l.resolved_by ? "missing" : *l.resolved_by == "path" ? "resolved" : "stale_path";
      links.push_back(std::move(l));
      continue;
    }
    if (r.is_path) {
      l.stored_path = r.text;
      by_stored_path(r, r.text, l);
    } else if (auto it = by_name.find(normalize_name(r.text)); it != by_name.end() && it->second->id != r.source_id) {
      l.target_source_id = it->second->id;
      l.resolved_by = "project_name";
    }
    l.status = !l.resolved_by ? "missing" : (*l.resolved_by == "file_name" ? "stale_path" : "resolved");
    links.push_back(std::move(l));
  }
  return links;
}

}  // namespace tarnwick::estate
