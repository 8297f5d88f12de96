// Migration rules on forms, reports and macros.
#include <algorithm>
#include <functional>

#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"

namespace tarnwick::migration {

namespace {

constexpr long long BOUND_OBJECT_FRAME = 108, SUBFORM = 112, OBJECT_FRAME = 114, CUSTOM_CONTROL = 119;

bool starts_sql(std::string_view s) {
  std::string l = tarnwick::ascii_lower(tarnwick::strip(s));
  return l.rfind("select ", 0) == 0 || l.rfind("select\r", 0) == 0 || l.rfind("select\n", 0) == 0 ||
         l.rfind("transform ", 0) == 0;
}

}  // namespace

std::string evidence_text(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return tarnwick::prefix_chars(tarnwick::valid_utf8(out), 200);
}

std::vector<Hit> match_form(const FormInfo& f) {
  std::vector<Hit> out;
  if (starts_sql(f.record_source)) out.push_back({"form_sql_record_source", evidence_text(f.record_source)});
  for (const auto& c : f.controls) {
    if (c.type == CUSTOM_CONTROL) out.push_back({"form_activex_control", evidence_text(c.name + " (controle ActiveX)")});
    if (c.type == BOUND_OBJECT_FRAME || c.type == OBJECT_FRAME)
      out.push_back({"form_object_frame", evidence_text(c.name + " (cadre d'objet)")});
    if (!c.source.empty() && c.source[0] == '=' && has_domain_aggregate(c.source))
      out.push_back({"form_domain_aggregate_control", evidence_text(c.name + " : " + c.source)});
  }
  return out;
}

std::unordered_map<std::string, int> subform_depths(const std::vector<FormInfo>& forms) {
  std::unordered_map<std::string, const FormInfo*> by_name;
  for (const auto& f : forms) by_name.emplace(tarnwick::ascii_lower(f.name), &f);
  std::unordered_map<std::string, int> depth;  // lower-cased name -> depth
  std::unordered_set<std::string> on_path;
  std::function<int(const FormInfo&)> visit = [&](const FormInfo& f) -> int {
    const std::string key = tarnwick::ascii_lower(f.name);
    if (auto it = depth.find(key); it != depth.end()) return it->second;
    if (!on_path.insert(key).second) return -1;  // a cycle: that branch counts no further
    int best = 0;
    for (const auto& c : f.controls) {
      if (c.type != SUBFORM) continue;
      auto child = by_name.find(tarnwick::ascii_lower(c.name));
      if (child == by_name.end() || child->second == &f) {
        best = std::max(best, 1);
        continue;
      }
      best = std::max(best, 1 + std::max(0, visit(*child->second)));
    }
    on_path.erase(key);
    depth[key] = best;
    return best;
  };
  std::unordered_map<std::string, int> out;
  for (const auto& f : forms) out[f.name] = visit(f);
  return out;
}

size_t macro_action_count(std::string_view raw) {
  const std::string text = tarnwick::valid_utf8(raw);
  size_t n = 0, i = 0;
  while (i < text.size()) {
    size_t eol = text.find_first_of("\r\n", i);
    if (eol == std::string::npos) eol = text.size();
    std::string line = tarnwick::strip(std::string_view(text).substr(i, eol - i));
    i = eol + 1;
    if (!tarnwick::istarts_with_ascii(line, "action")) continue;
    size_t eq = line.find('=');
    if (eq != std::string::npos && tarnwick::strip(std::string_view(line).substr(6, eq - 6)).empty()) ++n;
  }
  return n;
}

std::vector<Hit> match_macro(std::string_view name, std::string_view raw) {
  std::vector<Hit> out;
  const std::string text = tarnwick::valid_utf8(raw);
  out.push_back({"macro_to_rewrite", evidence_text(name)});
  if (tarnwick::ascii_lower(name) == "autoexec") out.push_back({"macro_autoexec", evidence_text(name)});
  if (tarnwick::ascii_lower(name) == "autokeys") out.push_back({"macro_autokeys", evidence_text(name)});
  bool seen_runsql = false, seen_transfer = false, seen_keys = false, seen_code = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t eol = text.find_first_of("\r\n", i);
    if (eol == std::string::npos) eol = text.size();
    std::string line = tarnwick::strip(std::string_view(text).substr(i, eol - i));
    i = eol + 1;
    if (!tarnwick::istarts_with_ascii(line, "action")) continue;  // comments and arguments are not actions
    size_t eq = line.find('=');
    if (eq == std::string::npos || tarnwick::strip(std::string_view(line).substr(6, eq - 6)) != "") continue;
    std::string action = tarnwick::strip(std::string_view(line).substr(eq + 1));
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    const std::string a = tarnwick::ascii_lower(action);
    auto add = [&](bool& seen, const char* rule) {
      if (seen) return;
      seen = true;
      out.push_back({rule, evidence_text("Action " + action)});
    };
    if (a == "runsql") add(seen_runsql, "macro_runsql");
    else if (a == "transfertext" || a == "transferspreadsheet" || a == "transferdatabase") add(seen_transfer, "macro_transfer");
    else if (a == "sendkeys") add(seen_keys, "macro_sendkeys");
    else if (a == "runcode") add(seen_code, "macro_runcode");
  }
  return out;
}

}  // namespace tarnwick::migration
