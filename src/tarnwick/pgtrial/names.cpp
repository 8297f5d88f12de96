#include "tarnwick/pgtrial/names.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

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

namespace {

// mask_dsn's work; each password replaced is added to `secrets`.
std::string masked(std::string_view dsn, std::vector<std::string>& secrets) {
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
        secrets.push_back(s.substr(colon + 1, at - colon - 1));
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
          secrets.push_back(s.substr(p + 9, amp - p - 9));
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
    if (k == "password") secrets.push_back(s.substr(vstart, j - vstart));
    out += k == "password" ? std::string("***") : s.substr(vstart, j - vstart);
    i = j;
  }
  return out;
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string mask_dsn(std::string_view dsn) {
  std::vector<std::string> secrets;
  return masked(dsn, secrets);
}

std::string hide_dsn_password(std::string_view text, std::string_view dsn) {
  std::vector<std::string> secrets;
  masked(dsn, secrets);
  if (secrets.empty()) return std::string(text);
  // libpq quotes pieces of a string it could not read: every piece of a
  // password between the characters that end URL parts goes too.
  std::vector<std::string> pieces;
  for (const auto& secret : secrets)
    for (const std::string& whole : {secret, percent_decoded(secret)}) {
      pieces.push_back(whole);
      size_t start = 0;
      for (size_t i = 0; i <= whole.size(); ++i)
        if (i == whole.size() || std::string_view("/?#&=@:;' ").find(whole[i]) != std::string_view::npos) {
          pieces.push_back(whole.substr(start, i - start));
          start = i + 1;
        }
    }
  std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const auto& piece : pieces) {
    if (piece.size() < 4 && piece != secrets.front()) continue;  // short ones would hit ordinary words
    for (size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 3)) out.replace(at, piece.size(), "***");
  }
  // A quoted fragment holding a shorter piece goes whole.
  for (size_t open = out.find('"'); open != std::string::npos; open = out.find('"', open + 1)) {
    const size_t close = out.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string_view fragment = std::string_view(out).substr(open + 1, close - open - 1);
    const bool holds = fragment.find("***") != std::string_view::npos ||
                       std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
                         return !piece.empty() && fragment.find(piece) != std::string_view::npos;
                       });
    if (holds) {
      out.replace(open + 1, close - open - 1, "***");
      open += 4;
    } else {
      open = close;
    }
  }
  return out;
}

}  // namespace tarnwick::pgtrial
