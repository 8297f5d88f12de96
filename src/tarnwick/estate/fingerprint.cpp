#include "tarnwick/estate/fingerprint.hpp"

#include <algorithm>

#include "tarnwick/lineage/vba_lines.hpp"

namespace tarnwick::estate {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// White space runs become one space; lower-cased outside '...' and "..."
// literals when `fold` is set.
std::string collapse(std::string_view text, bool fold) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  bool pending_space = false;
  for (char c : text) {
    if (quote == 0 && space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else {
      if (c == '\'' || c == '"') quote = c;
      out.push_back(fold ? lower(c) : c);
    }
  }
  return out;
}

bool option_line(std::string_view code) {
  return code.rfind("option ", 0) == 0 || code == "option";
}

}  // namespace

std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string normalise_sql(std::string_view sql) {
  const std::string collapsed = collapse(sql, true);
  // Outside literals: brackets around names dropped, and the spaces beside
  // operators and punctuation, which Access writes differently from one
  // version to the next ("a = b" and "a=b", [Date debut] and Date debut).
  auto tight = [](char c) { return std::string_view("=<>(),;.&+-*/").find(c) != std::string_view::npos; };
  std::string s;
  s.reserve(collapsed.size());
  char quote = 0;
  for (size_t i = 0; i < collapsed.size(); ++i) {
    const char c = collapsed[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      s.push_back(c);
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '[' || c == ']') continue;
    if (c == ' ' && ((!s.empty() && tight(s.back())) || (i + 1 < collapsed.size() && tight(collapsed[i + 1])))) continue;
    s.push_back(c);
  }
  while (!s.empty() && (s.back() == ';' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string normalise_vba(std::string_view code) { return normalise_vba(code, nullptr); }

std::string normalise_vba(std::string_view code, const std::function<void(const lineage::VbaLine&)>& each_line) {
  std::string out;
  lineage::walk_vba(code, [&](const lineage::VbaLine& line) {
    if (each_line) each_line(line);
    const std::string c = collapse(line.code, true);
    if (c.empty() || option_line(c)) return;
    out += c;
    for (const auto& lit : line.literals) {
      out.push_back('\x1f');
      out += lit;
    }
    out.push_back('\n');
  });
  return out;
}

std::optional<ObjectPrint> make_print(std::string_view kind, std::string_view normalized_name, std::string_view definition) {
  if ((kind == "module" || kind == "table") && definition.empty()) return std::nullopt;
  ObjectPrint p;
  p.kind = std::string(kind);
  p.name = std::string(normalized_name);
  std::uint64_t h = fnv1a(kind);
  h = fnv1a("\x1e", h);
  h = fnv1a(normalized_name, h);
  h = fnv1a("\x1e", h);
  p.hash = fnv1a(definition, h);
  return p;
}

void finish(DatabasePrint& db) {
  std::sort(db.objects.begin(), db.objects.end(),
            [](const ObjectPrint& a, const ObjectPrint& b) { return a.hash < b.hash; });
  db.objects.erase(std::unique(db.objects.begin(), db.objects.end(),
                               [](const ObjectPrint& a, const ObjectPrint& b) { return a.hash == b.hash; }),
                   db.objects.end());
}

}  // namespace tarnwick::estate
