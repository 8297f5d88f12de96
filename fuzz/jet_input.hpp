#pragma once
// Shared by the file reader's fuzz targets and their seed writer: the
// encodings of a fuzz input.
//
// row input:        jet3 byte, column count n (1 byte, at most 64), n
//                   column entries (type, number, var index, flags, fixed
//                   offset u16, size u16: 8 bytes), then the row bytes.
// long value input: the 12-byte field, then pages 1.. of a Jet 4 file
//                   (page 0 is made here).
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/parsing/jet/header.hpp"
#include "tarnwick/parsing/jet/tabledef.hpp"

namespace fuzz_jet {

inline tarnwick::jet::TableDef row_table(std::string_view& in, bool& jet3) {
  tarnwick::jet::TableDef t;
  if (in.size() < 2) return t;
  jet3 = in[0] & 1;
  const size_t n = std::min<size_t>(uint8_t(in[1]), 64);
  in.remove_prefix(2);
  for (size_t i = 0; i < n && in.size() >= 8; ++i, in.remove_prefix(8)) {
    tarnwick::jet::ColumnDef c;
    c.type = uint8_t(in[0]);
    c.number = uint8_t(in[1]);
    c.var_index = uint8_t(in[2]);
    c.flags = uint8_t(in[3]);
    c.fixed_offset = uint8_t(in[4]) | (uint8_t(in[5]) << 8);
    c.size = uint8_t(in[6]) | (uint8_t(in[7]) << 8);
    if (!c.fixed()) ++t.var_columns;
    t.columns.push_back(c);
  }
  return t;
}

inline std::string encode_row_input(const tarnwick::jet::TableDef& t, bool jet3, std::string_view row) {
  std::string out;
  out += char(jet3 ? 1 : 0);
  const size_t n = std::min<size_t>(t.columns.size(), 64);
  out += char(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = t.columns[i];
    const char e[8] = {char(c.type), char(c.number), char(c.var_index), char(c.flags),
                       char(c.fixed_offset), char(c.fixed_offset >> 8), char(c.size), char(c.size >> 8)};
    out.append(e, 8);
  }
  out.append(row);
  return out;
}

// A Jet 4 first page with no page key and no password.
inline std::string jet4_page0() {
  std::string p(4096, '\0');
  p[1] = 1;
  p.replace(4, 15, "Standard Jet DB");
  p[0x14] = 1;
  // The masked area holds zeros once unmasked: store the key stream itself.
  std::string stream(128, '\0');
  const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  tarnwick::jet::rc4(key, 4, reinterpret_cast<unsigned char*>(stream.data()), stream.size());
  p.replace(0x18, 128, stream);
  return p;
}

}  // namespace fuzz_jet
