#pragma once
// Builders for the byte formats the VBA tests feed the readers.
#include <cstdint>
#include <string>
#include <string_view>

namespace vba_test {

inline std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A compressed container holding `data` as literal tokens only (valid,
// if not compact): chunks of at most 3500 decompressed bytes.
inline std::string literal_container(std::string_view data) {
  std::string out = "\x01";
  for (size_t at = 0; at < data.size(); at += 3500) {
    std::string_view part = data.substr(at, 3500);
    std::string body;
    for (size_t i = 0; i < part.size(); i += 8) {
      body.push_back('\0');  // eight literals
      body.append(part.substr(i, 8));
    }
    const uint32_t header = 0xB000 | static_cast<uint32_t>(body.size() + 2 - 3);
    out += le(header, 2) + body;
  }
  return out;
}

// One dir record: u16 id, u32 size, data.
inline std::string rec(uint16_t id, std::string_view data) { return le(id, 2) + le(static_cast<uint32_t>(data.size()), 4) + std::string(data); }

inline std::string utf16(std::string_view ascii) {
  std::string s;
  for (char c : ascii) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s;
}

// A module's records in the dir stream.
inline std::string dir_module(std::string_view name, uint32_t offset, bool procedural) {
  return rec(0x0019, name) + rec(0x0047, utf16(name)) + rec(0x001A, name) + rec(0x0032, utf16(name)) +
         rec(0x001C, "") + rec(0x0048, "") + rec(0x0031, le(offset, 4)) + rec(0x001E, le(0, 4)) +
         rec(0x002C, le(0xFFFF, 2)) + rec(procedural ? 0x0021 : 0x0022, "") + rec(0x002B, "");
}

// Project information as Access writes it, PROJECTVERSION's odd size included.
inline std::string dir_head(uint16_t module_count, uint16_t code_page = 1252) {
  return rec(0x0001, le(1, 4)) + rec(0x0002, le(0x409, 4)) + rec(0x0014, le(0x409, 4)) + rec(0x0003, le(code_page, 2)) +
         rec(0x0004, "Projet") + rec(0x0005, "") + rec(0x0040, "") + rec(0x0006, "") + rec(0x003D, "") +
         rec(0x0007, le(0, 4)) + rec(0x0008, le(0, 4)) + le(0x0009, 2) + le(4, 4) + le(0x12345678, 4) + le(5, 2) +
         rec(0x000C, "") + rec(0x003C, "") + rec(0x0016, "stdole") + rec(0x003E, utf16("stdole")) +
         rec(0x000D, std::string(10, 'x')) + rec(0x000F, le(module_count, 2)) + rec(0x0013, le(0xFFFF, 2));
}

inline std::string dir_end() { return rec(0x0010, ""); }

}  // namespace vba_test
