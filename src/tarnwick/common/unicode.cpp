#include "tarnwick/common/unicode.hpp"


#include <cctype>
#include <stdexcept>

namespace tarnwick {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_space_cp(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  // Unicode's White_Space property beyond ASCII.
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string normalize_name(const std::optional<std::string>& name) {
  return name ? normalize_name(std::string_view(*name)) : std::string();
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}


namespace {
// Windows-1252 leaves five bytes unassigned; ICU maps them to C1 controls,
// Windows (and the other tools we agree with) treat them as undecodable.
bool is_cp1252(const char* charset) {
  std::string c(charset);
  for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c == "windows-1252" || c == "cp1252";
}
bool cp1252_unassigned(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }
}  // namespace

std::string decode_to_utf8(std::string_view bytes, const char* charset, bool strict) {
  if (is_cp1252(charset)) {
    bool any = false;
    for (unsigned char b : bytes) any = any || cp1252_unassigned(b);
    if (any) {
      if (strict) throw std::runtime_error(std::string("decodage impossible en ") + charset);
      std::string out;
      size_t from = 0;
      for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || cp1252_unassigned(static_cast<unsigned char>(bytes[i]))) {
          out += decode_to_utf8(bytes.substr(from, i - from), charset, false);
          if (i < bytes.size()) out += "\xEF\xBF\xBD";
          from = i + 1;
        }
      }
      return out;
    }
  }
  return detail::decode_with_system(bytes, charset, strict);
}

char32_t utf8_next(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF decode to
  // something, but are not UTF-8: the lead byte is a bad byte like any other.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    if (utf8_next(bytes, i) == 0xFFFD && i - start == 1) return false;
  }
  return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = utf8_next(text, i);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tarnwick
