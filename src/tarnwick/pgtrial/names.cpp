#include "tarnwick/pgtrial/names.hpp"

#include "tarnwick/common/text.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::pgtrial {

namespace {

std::string quoted(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

}  // namespace

std::string quote_ident(std::string_view name) { return quoted(name, '"'); }

std::string quote_literal(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return quoted(text, '\'');
  // E'...' reads backslashes as escapes whatever standard_conforming_strings
  // says; doubled, each stands for itself.
  std::string out = "E'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  out += '\'';
  return out;
}

std::string mask_dsn(std::string_view dsn) {
  std::string s(dsn);
  const std::string lower = tarnwick::ascii_lower(s);
  if (lower.rfind("postgresql://", 0) == 0 || lower.rfind("postgres://", 0) == 0) {
    const size_t start = s.find("://") + 3;
    // The password may hold any character, '/', '?' and '@' included: all
    // between the user's ':' and the last '@' is masked (a '@' further on, in
    // the path or a parameter, only masks more).
    size_t at = s.rfind('@');
    if (at != std::string::npos && at > start) {
      const size_t colon = s.find(':', start);
      if (colon != std::string::npos && colon < at) {
        s.replace(colon + 1, at - colon - 1, "***");
        at = colon + 1 + 3;
      }
    } else {
      at = start;
    }
    // password=... among the query parameters
    const size_t q = s.find('?', at);
    if (q != std::string::npos) {
      size_t p = q + 1;
      while (p < s.size()) {
        size_t amp = s.find('&', p);
        if (amp == std::string::npos) amp = s.size();
        if (tarnwick::ascii_lower(s.substr(p, 9)) == "password=") {
          s.replace(p + 9, amp - p - 9, "***");
          amp = p + 9 + 3;
        }
        p = amp + 1;
      }
    }
    return s;
  }
  // key = value pairs; a value may be single-quoted with \-escapes.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    if (eq == std::string::npos) {
      out += s.substr(i);
      break;
    }
    std::string key = s.substr(i, eq - i);
    out += key + "=";
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') out += s[j++];
    size_t vstart = j;
    if (j < s.size() && s[j] == '\'') {
      ++j;
      while (j < s.size() && s[j] != '\'') j += (s[j] == '\\' && j + 1 < s.size()) ? 2 : 1;
      if (j < s.size()) ++j;
    } else {
      while (j < s.size() && s[j] != ' ') ++j;
    }
    std::string k = tarnwick::ascii_lower(tarnwick::strip(key));
    out += k == "password" ? std::string("***") : s.substr(vstart, j - vstart);
    i = j;
  }
  return out;
}

}  // namespace tarnwick::pgtrial
