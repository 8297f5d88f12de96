#include "tarnwick/parsing/jet/usage_map.hpp"

#include <algorithm>
#include <set>

#include "tarnwick/parsing/jet/bytes.hpp"

namespace tarnwick::jet {

std::vector<uint32_t> usage_map_pages(const PageFile& file, std::string_view map) {
  std::vector<uint32_t> out;
  if (map.empty()) return out;
  const uint32_t count = file.page_count();
  if (map[0] == 0) {
    if (map.size() < 5) return out;
    const uint32_t first = u32(map, 1);
    const size_t bits = (map.size() - 5) * 8;
    for (size_t i = 0; i < bits; ++i) {
      if (!(static_cast<uint8_t>(map[5 + i / 8]) & (1u << (i % 8)))) continue;
      const uint64_t pg = uint64_t(first) + i;
      if (pg >= count) break;
      out.push_back(uint32_t(pg));
    }
    return out;
  }
  if (map[0] == 1) {
    const size_t bits = (file.page_size() - 4) * 8;
    std::set<uint32_t> seen;
    for (size_t m = 0; 1 + m * 4 + 4 <= map.size(); ++m) {
      const uint32_t map_pg = u32(map, 1 + m * 4);
      if (map_pg == 0 || map_pg >= count || !seen.insert(map_pg).second) continue;
      Page p = file.page(map_pg);
      std::string_view b(*p);
      for (size_t i = 0; i < bits; ++i) {
        if (!(static_cast<uint8_t>(b[4 + i / 8]) & (1u << (i % 8)))) continue;
        const uint64_t pg = uint64_t(m) * bits + i;
        if (pg >= count) break;
        out.push_back(uint32_t(pg));
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  damaged("carte d'utilisation de type inconnu");
}

std::string_view row_at(const PageFile& file, uint32_t pg_row, Page& keep) {
  const uint32_t pg = pg_row >> 8, r = pg_row & 0xFF;
  if (pg == 0 || pg >= file.page_count()) return {};
  keep = file.page(pg);
  std::string_view b(*keep);
  if (static_cast<uint8_t>(b[0]) != PAGE_DATA) return {};
  const size_t rco = file.header().jet3() ? 0x08 : 0x0C;
  const size_t ps = file.page_size();
  const unsigned rows = u16(b, rco);
  if (r >= rows || rco + 2 + r * 2 + 2 > ps) return {};
  const size_t start = u16(b, rco + 2 + r * 2) & 0x1FFF;
  const size_t end = r == 0 ? ps : (u16(b, rco + r * 2) & 0x1FFF);
  if (start >= end || end > ps) return {};
  return b.substr(start, end - start);
}

}  // namespace tarnwick::jet
