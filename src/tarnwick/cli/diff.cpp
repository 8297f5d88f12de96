#include "tarnwick/cli/diff.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::cli {

namespace {

// Kinds in the order the summary gives them.
const char* const KINDS[] = {"table", "column", "index", "query", "module", "form", "report", "macro"};

struct ObjectKey {
  std::string source, kind, parent, name;
  auto tie() const { return std::tie(source, kind, parent, name); }
  bool operator<(const ObjectKey& o) const { return tie() < o.tie(); }
};

struct ObjectRow {
  std::optional<std::string> properties, content;
};

struct Snapshot {
  std::map<std::string, long long> sources;  // display name -> number of objects
  std::map<ObjectKey, ObjectRow> objects;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> findings;  // detector, kind, object, title
};

Snapshot load(const sql::Db& db) {
  Snapshot s;
  {
    auto st = db.prepare("SELECT s.display_name, count(o.id) FROM sources s LEFT JOIN objects o ON o.source_id = s.id "
                         "GROUP BY s.id ORDER BY s.id");
    while (st.step()) s.sources[st.text(0)] += st.int64(1);
  }
  auto st = db.prepare(
      "SELECT s.display_name, o.kind, coalesce(p.name, ''), o.name, o.properties, o.content FROM objects o "
      "JOIN sources s ON s.id = o.source_id LEFT JOIN objects p ON p.id = o.parent_id");
  while (st.step())
    s.objects.emplace(ObjectKey{st.text(0), st.text(1), st.text(2), st.text(3)}, ObjectRow{st.opt_text(4), st.opt_text(5)});
  if (db.table_exists("findings")) {
    auto f = db.prepare("SELECT detector, coalesce(object_kind, ''), coalesce(object_name, ''), title FROM findings");
    while (f.step()) s.findings.emplace(f.text(0), f.text(1), f.text(2), f.text(3));
  }
  return s;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

Json parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  try {
    return parse_json(*text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Json member(const Json& object, const char* name) {
  return object.is_object() && object.contains(name) ? object[name] : Json(nullptr);
}

// name -> control, from a form's control list.
std::map<std::string, Json> controls_of(const Json& list) {
  std::map<std::string, Json> out;
  if (list.is_array())
    for (const auto& c : list)
      if (c.is_object() && c.contains("name") && c["name"].is_string()) out[c["name"].get<std::string>()] = c;
  return out;
}

Json key_json(const ObjectKey& k) {
  Json j = {{"source", k.source}, {"kind", k.kind}, {"name", k.name}};
  if (!k.parent.empty()) j["parent"] = k.parent;
  return j;
}

// What changed in one object present in both projects; empty when nothing.
Json object_changes(const ObjectKey& key, const ObjectRow& a, const ObjectRow& b, const Snapshot& old_s,
                    const Snapshot& new_s) {
  Json changes = Json::array();
  const Json pa = parse_or_null(a.properties), pb = parse_or_null(b.properties);
  if (key.kind == "query") {
    if (a.content != b.content) changes.push_back({{"field", "sql"}});
  } else if (key.kind == "module") {
    if (a.content != b.content) {
      const auto [added, removed] = line_changes(a.content.value_or(""), b.content.value_or(""));
      changes.push_back({{"field", "code"}, {"added_lines", added}, {"removed_lines", removed}});
    }
  } else if (key.kind == "macro") {
    if (a.content != b.content) changes.push_back({{"field", "text"}});
  } else if (key.kind == "form" || key.kind == "report") {
    const Json ra = member(pa, "record_source"), rb = member(pb, "record_source");
    if (ra != rb) changes.push_back({{"field", "record_source"}, {"old", ra}, {"new", rb}});
    if (a.content != b.content) {
      const auto ca = controls_of(parse_or_null(a.content)), cb = controls_of(parse_or_null(b.content));
      Json added = Json::array(), removed = Json::array(), changed = Json::array();
      for (const auto& [n, c] : cb)
        if (!ca.count(n)) added.push_back(n);
        else if (ca.at(n) != c) changed.push_back(n);
      for (const auto& [n, c] : ca)
        if (!cb.count(n)) removed.push_back(n);
      if (!added.empty() || !removed.empty() || !changed.empty())
        changes.push_back({{"field", "controls"}, {"added", added}, {"removed", removed}, {"changed", changed}});
    }
  } else if (key.kind == "table") {
    for (const char* m : {"link_type", "connect", "source_table", "source_db"}) {
      const Json ma = member(pa, m), mb = member(pb, m);
      if (ma != mb) changes.push_back({{"field", m}, {"old", ma}, {"new", mb}});
    }
    // Columns, by name, from the column objects under this table.
    Json added = Json::array(), removed = Json::array();
    const ObjectKey lo{key.source, "column", key.name, ""};
    auto columns = [&](const Snapshot& s) {
      std::set<std::string> names;
      for (auto it = s.objects.lower_bound(lo); it != s.objects.end() && it->first.source == key.source &&
                                                it->first.kind == "column" && it->first.parent == key.name;
           ++it)
        names.insert(it->first.name);
      return names;
    };
    const auto old_cols = columns(old_s), new_cols = columns(new_s);
    for (const auto& c : new_cols)
      if (!old_cols.count(c)) added.push_back(c);
    for (const auto& c : old_cols)
      if (!new_cols.count(c)) removed.push_back(c);
    if (!added.empty() || !removed.empty()) changes.push_back({{"field", "columns"}, {"added", added}, {"removed", removed}});
  } else if (pa != pb) {
    changes.push_back({{"field", "properties"}, {"old", pa}, {"new", pb}});
  }
  return changes;
}

std::string value_text(const Json& v) { return v.is_null() ? "(vide)" : v.is_string() ? "'" + v.get<std::string>() + "'" : json_text(v); }

std::string names_text(const Json& list) {
  std::string out;
  for (const auto& n : list) out += (out.empty() ? "" : ", ") + n.get<std::string>();
  return out;
}

std::string change_text(const Json& c) {
  const std::string f = c["field"];
  if (f == "sql") return "SQL modifie";
  if (f == "text") return "texte de la macro modifie";
  if (f == "code")
    return "code modifie (+" + std::to_string(c["added_lines"].get<long long>()) + " / -" +
           std::to_string(c["removed_lines"].get<long long>()) + " lignes)";
  if (f == "record_source") return "source des donnees : " + value_text(c["old"]) + " -> " + value_text(c["new"]);
  if (f == "controls" || f == "columns") {
    std::string out = f == "controls" ? "controles" : "colonnes";
    if (!c["added"].empty()) out += " ; ajoutes : " + names_text(c["added"]);
    if (!c["removed"].empty()) out += " ; retires : " + names_text(c["removed"]);
    if (c.contains("changed") && !c["changed"].empty()) out += " ; modifies : " + names_text(c["changed"]);
    return out;
  }
  if (f == "properties") return "proprietes : " + value_text(c["old"]) + " -> " + value_text(c["new"]);
  return "lien (" + f + ") : " + value_text(c["old"]) + " -> " + value_text(c["new"]);
}

std::string object_label(const Json& o) {
  std::string label = "[" + o["source"].get<std::string>() + "] " + o["kind"].get<std::string>() + " ";
  if (o.contains("parent")) label += o["parent"].get<std::string>() + ".";
  return label + o["name"].get<std::string>();
}

std::string pad(std::string s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }
std::string lpad(std::string s, size_t n) { return s.size() >= n ? s : std::string(n - s.size(), ' ') + s; }

// The names come from the projects: printed with their control characters
// escaped, so none drives the terminal.
class EscapingConsole : public Console {
 public:
  explicit EscapingConsole(Console& to) : to_(to) {}
  void out(std::string_view line) override { to_.out(printable(line)); }
  void err(std::string_view line) override { to_.err(printable(line)); }

 private:
  Console& to_;
};

// JSON escapes C0 controls but writes C1 ones (U+0080 to U+009F, which some
// terminals obey) as they are: written \u00XX there too.
std::string escape_c1(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next < 0xA0) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[next >> 4];
      out += hex[next & 0xF];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void print_summary(const Json& d, Console& console) {
  const auto& srcs = d["sources"];
  const auto& objs = d["objects"];
  const auto& finds = d["findings"];
  console.out("=== Comparaison de projets ===");
  console.out("Ancien  : " + d["old"].get<std::string>());
  console.out("Nouveau : " + d["new"].get<std::string>());
  const bool none = srcs["added"].empty() && srcs["removed"].empty() && objs["added"].empty() &&
                    objs["removed"].empty() && objs["changed"].empty() && finds["new"].empty() && finds["resolved"].empty();
  if (none) {
    console.out("");
    console.out("Aucune difference.");
    return;
  }
  console.out("");
  console.out("Sources : " + std::to_string(srcs["added"].size()) + " ajoutee(s), " +
              std::to_string(srcs["removed"].size()) + " retiree(s)");
  for (const auto& s : srcs["added"])
    console.out("  + " + s["name"].get<std::string>() + " (" + std::to_string(s["objects"].get<long long>()) + " objets)");
  for (const auto& s : srcs["removed"])
    console.out("  - " + s["name"].get<std::string>() + " (" + std::to_string(s["objects"].get<long long>()) + " objets)");
  console.out("");
  console.out("Objets par type (sources communes) :");
  console.out("  " + pad("type", 10) + lpad("ajoutes", 9) + lpad("retires", 9) + lpad("modifies", 10));
  for (const auto& [kind, c] : d["counts"].items())
    console.out("  " + pad(kind, 10) + lpad(std::to_string(c["added"].get<long long>()), 9) +
                lpad(std::to_string(c["removed"].get<long long>()), 9) + lpad(std::to_string(c["changed"].get<long long>()), 10));
  if (!objs["added"].empty()) {
    console.out("");
    console.out("Objets ajoutes :");
    for (const auto& o : objs["added"]) console.out("  + " + object_label(o));
  }
  if (!objs["removed"].empty()) {
    console.out("");
    console.out("Objets retires :");
    for (const auto& o : objs["removed"]) console.out("  - " + object_label(o));
  }
  if (!objs["changed"].empty()) {
    console.out("");
    console.out("Objets modifies :");
    for (const auto& o : objs["changed"]) {
      console.out("  ~ " + object_label(o));
      for (const auto& c : o["changes"]) console.out("      " + change_text(c));
    }
  }
  console.out("");
  console.out("Findings : " + std::to_string(finds["new"].size()) + " nouveau(x), " +
              std::to_string(finds["resolved"].size()) + " resolu(s)");
  auto finding_line = [](const Json& f) {
    return "[" + f["detector"].get<std::string>() + "] " + f["object_kind"].get<std::string>() + " " +
           f["object_name"].get<std::string>() + " : " + f["title"].get<std::string>();
  };
  for (const auto& f : finds["new"]) console.out("  + " + finding_line(f));
  for (const auto& f : finds["resolved"]) console.out("  - " + finding_line(f));
}

}  // namespace

std::pair<long long, long long> line_changes(std::string_view old_text, std::string_view new_text) {
  const auto a = split_lines(old_text), b = split_lines(new_text);
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  const size_t n = a.size() - pre - suf, m = b.size() - pre - suf;
  long long common = 0;
  if (n > 0 && m > 0 && n * m <= 25'000'000) {
    std::vector<int> prev(m + 1, 0), cur(m + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
      for (size_t j = 1; j <= m; ++j)
        cur[j] = a[pre + i - 1] == b[pre + j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
      std::swap(prev, cur);
    }
    common = prev[m];
  } else if (n > 0 && m > 0) {
    // Very long modules: lines in common as multisets.
    std::unordered_map<std::string, long long> counts;
    for (size_t i = 0; i < n; ++i) ++counts[a[pre + i]];
    for (size_t j = 0; j < m; ++j) {
      auto it = counts.find(b[pre + j]);
      if (it != counts.end() && it->second > 0) {
        --it->second;
        ++common;
      }
    }
  }
  return {static_cast<long long>(m) - common, static_cast<long long>(n) - common};
}

Json diff_projects(const sql::Db& old_db, const sql::Db& new_db) {
  const Snapshot a = load(old_db), b = load(new_db);
  Json d = Json::object();
  Json src_added = Json::array(), src_removed = Json::array();
  for (const auto& [name, n] : b.sources)
    if (!a.sources.count(name)) src_added.push_back({{"name", name}, {"objects", n}});
  for (const auto& [name, n] : a.sources)
    if (!b.sources.count(name)) src_removed.push_back({{"name", name}, {"objects", n}});
  d["sources"] = {{"added", src_added}, {"removed", src_removed}};

  Json counts = Json::object();
  for (const char* k : KINDS) counts[k] = {{"added", 0}, {"removed", 0}, {"changed", 0}};
  auto bump = [&](const std::string& kind, const char* what) {
    if (!counts.contains(kind)) counts[kind] = {{"added", 0}, {"removed", 0}, {"changed", 0}};
    counts[kind][what] = counts[kind][what].get<long long>() + 1;
  };
  Json added = Json::array(), removed = Json::array(), changed = Json::array();
  for (const auto& [key, row] : b.objects) {
    if (!a.sources.count(key.source)) continue;  // a new source: counted as a whole
    auto it = a.objects.find(key);
    if (it == a.objects.end()) {
      added.push_back(key_json(key));
      bump(key.kind, "added");
      continue;
    }
    Json changes = object_changes(key, it->second, row, a, b);
    if (!changes.empty()) {
      Json o = key_json(key);
      o["changes"] = std::move(changes);
      changed.push_back(std::move(o));
      bump(key.kind, "changed");
    }
  }
  for (const auto& [key, row] : a.objects) {
    if (!b.sources.count(key.source) || b.objects.count(key)) continue;
    removed.push_back(key_json(key));
    bump(key.kind, "removed");
  }
  d["objects"] = {{"added", added}, {"removed", removed}, {"changed", changed}};
  d["counts"] = counts;

  Json fnew = Json::array(), fresolved = Json::array();
  auto finding_json = [](const auto& f) {
    return Json{{"detector", std::get<0>(f)}, {"object_kind", std::get<1>(f)}, {"object_name", std::get<2>(f)}, {"title", std::get<3>(f)}};
  };
  for (const auto& f : b.findings)
    if (!a.findings.count(f)) fnew.push_back(finding_json(f));
  for (const auto& f : a.findings)
    if (!b.findings.count(f)) fresolved.push_back(finding_json(f));
  d["findings"] = {{"new", fnew}, {"resolved", fresolved}};
  return d;
}

int diff_command(const Args& args, Console& console) {
  CLI::App app("Compare deux projets .twproj (deux audits de la meme application).", "tarnwick-diff");
  std::string old_path, new_path;
  bool json = false;
  app.add_option("old", old_path, "Projet .twproj de reference (ancien)")->required();
  app.add_option("new", new_path, "Projet .twproj a comparer (nouveau)")->required();
  app.add_flag("--json", json, "Sortie JSON au lieu du resume lisible");
  if (auto status = parse_command_line(app, args, console)) return *status;

  sql::Db old_db, new_db;
  if (auto status = open_project(old_path, old_db, console)) return *status;
  if (auto status = open_project(new_path, new_db, console)) return *status;
  Json d;
  try {
    Json body = diff_projects(old_db, new_db);
    d = Json{{"old", old_path}, {"new", new_path}};
    d.update(body);
  } catch (const std::exception& e) {
    console.err("ERREUR : " + printable(e.what()));
    return 3;
  }
  if (json) {
    console.out(escape_c1(d.dump(2, ' ', false, Json::error_handler_t::replace)));
  } else {
    EscapingConsole escaping(console);
    print_summary(d, escaping);
  }
  return 0;
}

int diff_main(const Args& args) { return diff_command(args, process_console()); }

static const Registration reg("diff", &diff_main);

}  // namespace tarnwick::cli
