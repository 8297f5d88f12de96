#include "tarnwick/storage/password_mask.hpp"

namespace tarnwick::storage {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_pwd_keyword(std::string_view key) {
  while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
  while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
  if (key.size() != 3) return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(key[0]) == 'P' && up(key[1]) == 'W' && up(key[2]) == 'D';
}

// End (exclusive) of a PWD value starting at `start`; blanks before an
// opening brace do not stop it from being a braced value.
size_t value_end(std::string_view s, size_t start) {
  size_t i = start;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i < s.size() && s[i] == '{') {
    ++i;
    while (i < s.size()) {
      if (s[i] == '}') {
        if (i + 1 < s.size() && s[i + 1] == '}') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
    if (i >= s.size()) return s.size();  // unterminated: the rest is the value
  }
  size_t semi = s.find(';', i);
  return semi == std::string_view::npos ? s.size() : semi;
}

}  // namespace

std::string mask_passwords(std::string_view connect) {
  std::string out;
  out.reserve(connect.size());
  size_t pos = 0;
  while (pos <= connect.size()) {
    size_t semi = connect.find(';', pos);
    size_t item_end = semi == std::string_view::npos ? connect.size() : semi;
    std::string_view item = connect.substr(pos, item_end - pos);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && is_pwd_keyword(item.substr(0, eq))) {
      size_t vstart = pos + eq + 1;
      size_t vend = value_end(connect, vstart);
      out.append(connect.substr(pos, vstart - pos));
      out.append(PASSWORD_MASK);
      pos = vend;
    } else {
      out.append(item);
      pos = item_end;
    }
    if (pos >= connect.size()) break;
    out.push_back(';');  // connect[pos] is the separator
    ++pos;
  }
  return out;
}

}  // namespace tarnwick::storage
