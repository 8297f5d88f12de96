#include "tarnwick/common/text.hpp"

#include <cstdio>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick {

bool is_word_cp(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  return is_letter_or_digit_cp(cp);
}


std::string strip(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t j = b;
    if (!is_space_cp(utf8_next(s, j))) break;
    b = j;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t j = start;
    if (!is_space_cp(utf8_next(s, j))) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

size_t back_chars(std::string_view s, size_t pos, size_t n) {
  while (n > 0 && pos > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    --n;
  }
  return pos;
}

size_t forward_chars(std::string_view s, size_t pos, size_t n) {
  while (n > 0 && pos < s.size()) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    --n;
  }
  return pos;
}

std::string prefix_chars(std::string_view s, size_t n) { return std::string(s.substr(0, forward_chars(s, 0, n))); }

std::string valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    const bool bad = utf8_next(s, j) == 0xFFFD && j - i == 1;
    if (bad)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

namespace {

std::string escaped_controls(std::string_view raw, bool keep_line_feeds) {
  bool clean = true;
  for (size_t i = 0; i < raw.size() && clean; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if ((c < 0x20 && c != '\t' && !(keep_line_feeds && c == '\n')) || c == 0x7f ||
        (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0))
      clean = false;
  }
  if (clean && is_valid_utf8(raw)) return std::string(raw);
  const std::string s = valid_utf8(raw);
  std::string out;
  out.reserve(s.size() + 8);
  char buf[8];
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || (keep_line_feeds && c == '\n')) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string printable(std::string_view s, bool keep_line_feeds) { return escaped_controls(s, keep_line_feeds); }

}  // namespace tarnwick
