#include "tarnwick/parsing/jet/text.hpp"

#include <cstdint>
#include <exception>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::jet {

namespace {

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string utf16le_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const size_t n = raw.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    return uint32_t(uint8_t(raw[2 * i])) | (uint32_t(uint8_t(raw[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    put_utf8(out, u);
  }
  return out;
}

std::string uncompress_unicode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  bool compressed = true;
  size_t i = 2;
  while (i < raw.size()) {
    if (raw[i] == 0) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      out.push_back(raw[i]);
      out.push_back('\0');
      ++i;
    } else if (i + 1 < raw.size()) {
      out.push_back(raw[i]);
      out.push_back(raw[i + 1]);
      i += 2;
    } else {
      break;
    }
  }
  return out;
}

std::string decode_text(std::string_view raw, bool jet3, int code_page) {
  if (raw.empty()) return {};
  if (jet3) {
    bool ascii = true;
    for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(raw);
    const unsigned cp = code_page ? unsigned(code_page) : 1252;
    try {
      return decode_to_utf8(raw, ("windows-" + std::to_string(cp)).c_str());
    } catch (const std::exception&) {
      return decode_to_utf8(raw, "windows-1252");
    }
  }
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
    return utf16le_to_utf8(uncompress_unicode(raw));
  return utf16le_to_utf8(raw);
}

}  // namespace tarnwick::jet
