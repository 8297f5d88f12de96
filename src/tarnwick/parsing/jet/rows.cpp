#include "tarnwick/parsing/jet/rows.hpp"

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/usage_map.hpp"

namespace tarnwick::jet {

namespace {

constexpr unsigned OFFSET_MASK = 0x1FFF;

// Offsets of the variable columns (row_var_cols + 1 entries, the last one
// the end of the last column), Jet 4: two bytes each before the null mask.
bool var_offsets4(std::string_view r, size_t bitmask, size_t nvar, std::vector<long>& off) {
  const long last = long(r.size()) - long(bitmask) - 4 - long(nvar) * 2;
  if (last < 0) return false;
  off.resize(nvar + 1);
  for (size_t i = 0; i <= nvar; ++i) off[i] = u16(r, r.size() - bitmask - 4 - i * 2);
  return true;
}

// Jet 3: one byte each, plus a jump table: a column whose index is listed
// there starts 256 bytes further for every jump passed.
bool var_offsets3(std::string_view r, size_t bitmask, size_t nvar, std::vector<long>& off) {
  const long row_end = long(r.size()) - 1;
  long num_jumps = (long(r.size()) - 1) / 256;
  const long col_ptr = row_end - long(bitmask) - num_jumps - 1;
  if (col_ptr - long(nvar) >= 0 && (col_ptr - long(nvar)) / 256 < num_jumps) --num_jumps;
  if (col_ptr < long(nvar) || col_ptr >= long(r.size()) || row_end - long(bitmask) - num_jumps < 0) return false;
  off.resize(nvar + 1);
  long used = 0;
  for (size_t i = 0; i <= nvar; ++i) {
    while (used < num_jumps && long(i) == long(u8(r, size_t(row_end - long(bitmask) - used - 1)))) ++used;
    off[i] = long(u8(r, size_t(col_ptr - long(i)))) + used * 256;
  }
  return true;
}

}  // namespace

bool crack_row(std::string_view r, const TableDef& t, bool jet3, std::vector<Field>& out) {
  try {
    const size_t count_size = jet3 ? 1 : 2;
    if (r.size() < count_size + 1) return false;
    const size_t row_cols = jet3 ? u8(r, 0) : u16(r, 0);
    const size_t bitmask = (row_cols + 7) / 8;
    if (bitmask + count_size >= r.size()) return false;
    const std::string_view mask = r.substr(r.size() - bitmask);
    size_t nvar = 0;
    std::vector<long> off;
    if (t.var_columns > 0) {
      nvar = jet3 ? u8(r, r.size() - 1 - bitmask) : u16(r, r.size() - bitmask - 2);
      if (!(jet3 ? var_offsets3(r, bitmask, nvar, off) : var_offsets4(r, bitmask, nvar, off))) return false;
    }
    const size_t row_fixed = row_cols >= nvar ? row_cols - nvar : 0;
    size_t fixed_found = 0;
    out.assign(t.columns.size(), Field{});
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnDef& c = t.columns[i];
      Field& f = out[i];
      const size_t byte = size_t(c.number) / 8;
      f.null = byte >= mask.size() || !(static_cast<uint8_t>(mask[byte]) & (1u << (c.number % 8)));
      long start = 0, size = 0;
      if (c.fixed() && fixed_found < row_fixed) {
        start = long(c.fixed_offset + count_size);
        size = c.size;
        ++fixed_found;
      } else if (!c.fixed() && size_t(c.var_index) < nvar) {
        start = off[size_t(c.var_index)];
        size = off[size_t(c.var_index) + 1] - start;
      } else {
        f.null = true;
        continue;
      }
      if (start < 0 || size < 0 || size_t(start + size) > r.size()) return false;
      f.data = r.substr(size_t(start), size_t(size));
    }
    return true;
  } catch (const JetError&) {
    return false;
  }
}

std::vector<RowSlot> page_rows(std::string_view page, bool jet3) {
  std::vector<RowSlot> out;
  const size_t rco = jet3 ? 0x08 : 0x0C;
  const size_t ps = page.size();
  const size_t rows = u16(page, rco);
  for (size_t r = 0; r < rows && r <= 1000 && rco + 4 + r * 2 <= ps; ++r) {
    const unsigned raw = u16(page, rco + 2 + r * 2);
    const size_t start = raw & OFFSET_MASK;
    const size_t next = r == 0 ? ps : (u16(page, rco + r * 2) & OFFSET_MASK);
    if (start >= ps || start > next || next > ps) continue;
    out.push_back({start, next - start, (raw & 0x4000) != 0, (raw & 0x8000) != 0});
  }
  return out;
}

ScanStats scan_rows(const PageFile& file, const TableDef& t,
                    const std::function<bool(const std::vector<Field>&)>& fn) {
  ScanStats stats;
  const bool jet3 = file.header().jet3();
  std::vector<uint32_t> pages;
  if (!t.usage_map.empty() && (t.usage_map[0] == 0 || t.usage_map[0] == 1)) {
    pages = usage_map_pages(file, t.usage_map);
  } else {
    // A map of unknown type: every page of the file, keeping the table's.
    for (uint32_t p = 1; p < file.page_count(); ++p) pages.push_back(p);
  }
  std::vector<Field> fields;
  for (uint32_t pg : pages) {
    if (pg == 0) continue;
    Page p = file.page(pg);
    std::string_view b(*p);
    if (static_cast<uint8_t>(b[0]) != PAGE_DATA || u32(b, 4) != t.page) continue;
    for (const RowSlot& s : page_rows(b, jet3)) {
      if (s.size == 0 || s.deleted) continue;
      if (!crack_row(b.substr(s.start, s.size), t, jet3, fields)) {
        ++stats.skipped;
        continue;
      }
      ++stats.rows;
      if (!fn(fields)) return stats;
    }
  }
  return stats;
}

}  // namespace tarnwick::jet
