#include "tarnwick/parsing/jet/long_value.hpp"

#include <algorithm>
#include <unordered_set>

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/usage_map.hpp"

namespace tarnwick::jet {

std::string read_long_value(const PageFile& file, std::string_view field) {
  std::string out;
  if (field.size() < LONG_VALUE_HEADER) return out;
  const uint32_t word = u32(field, 0);
  const size_t declared = word & 0x3FFFFFFF;
  uint32_t pg_row = u32(field, 4);
  if (word & 0x80000000u) {
    const size_t n = field.size() - LONG_VALUE_HEADER;
    out.assign(field.substr(LONG_VALUE_HEADER, std::min(n, declared ? declared : n)));
    return out;
  }
  // The bytes of a value are stored once in the file: a declared length
  // past the file's size, or rows that overlap in a damaged page, never
  // make it longer than the file.
  const size_t limit = size_t(std::min<uint64_t>(declared, file.file_size()));
  Page keep;
  if (word & 0x40000000u) {
    std::string_view row = row_at(file, pg_row, keep);
    out.assign(row.substr(0, std::min(row.size(), limit)));
    return out;
  }
  // A chain: never a row twice.
  std::unordered_set<uint32_t> seen;
  while (pg_row != 0 && out.size() < limit && seen.insert(pg_row).second) {
    std::string_view row = row_at(file, pg_row, keep);
    if (row.size() < 4) break;
    const uint32_t next = u32(row, 0);
    out.append(row.substr(4, std::min(row.size() - 4, limit - out.size())));
    pg_row = next;
  }
  return out;
}

}  // namespace tarnwick::jet
