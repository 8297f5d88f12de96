#include "tarnwick/parsing/jet/tabledef.hpp"

#include <algorithm>
#include <set>

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/text.hpp"
#include "tarnwick/parsing/jet/usage_map.hpp"

namespace tarnwick::jet {

namespace {

struct Layout {
  size_t num_rows, num_var_cols, num_cols, num_idxs, num_ridxs, usage_map, cols_start, ridx_entry;
  size_t col_entry, col_num, var_num, row_col_num, prec, scale, flags, ext_flags, fixed_offset, size;
  size_t real_idx_entry, logical_entry, logical_type, logical_real;
};

// Column entries: a decimal's precision is the byte before its scale (in
// Jet 4, 0x12 0x04 for a Decimal(18, 4)); other types keep their text sort
// order (Jet 3 also its code page) in those bytes. Jet 3 has no extended
// flags (0: none).
constexpr Layout JET4{16, 43, 45, 47, 51, 55, 63, 12, 25, 5, 7, 9, 11, 12, 15, 16, 21, 23, 52, 28, 23, 8};
constexpr Layout JET3{12, 23, 25, 27, 31, 35, 43, 8, 18, 1, 3, 5, 11, 12, 13, 0, 14, 16, 39, 20, 19, 4};

// A name: length (1 byte in Jet 3, 2 after), then the stored text.
std::string read_name(std::string_view b, size_t& pos, bool jet3, int code_page) {
  size_t len = jet3 ? u8(b, pos) : u16(b, pos);
  pos += jet3 ? 1 : 2;
  need(b, pos, len, "nom");
  std::string s = decode_text(b.substr(pos, len), jet3, code_page);
  pos += len;
  return s;
}

}  // namespace

int TableDef::column_position(int number) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].number == number) return int(i);
  return -1;
}

std::string tabledef_bytes(const PageFile& file, uint32_t page) {
  Page p = file.page(page);
  if (static_cast<uint8_t>((*p)[0]) != PAGE_TABLE) damaged("page " + std::to_string(page) + " : pas une definition de table");
  std::string out(*p);
  std::set<uint32_t> seen{page};
  uint32_t next = u32(*p, 4);
  while (next != 0) {
    if (next >= file.page_count() || !seen.insert(next).second) damaged("chaine de definition de table invalide");
    Page q = file.page(next);
    if (static_cast<uint8_t>((*q)[0]) != PAGE_TABLE) damaged("suite de definition de table invalide");
    out.append(q->data() + 8, q->size() - 8);
    next = u32(*q, 4);
  }
  return out;
}

TableDef parse_tabledef(std::string_view b, bool jet3, int code_page) {
  const Layout& L = jet3 ? JET3 : JET4;
  TableDef t;
  t.row_count = u32(b, L.num_rows);
  t.var_columns = u16(b, L.num_var_cols);
  const size_t ncols = u16(b, L.num_cols);
  const uint32_t nidx = u32(b, L.num_idxs);
  const uint32_t nridx = u32(b, L.num_ridxs);
  // Every entry takes bytes of the definition: counts beyond that are lies.
  if (ncols * L.col_entry > b.size() || uint64_t(nridx) * L.ridx_entry > b.size() ||
      uint64_t(nidx) * L.logical_entry > b.size())
    damaged("definition de table incoherente (nombre de colonnes ou d'index)");

  size_t pos = L.cols_start + nridx * L.ridx_entry;
  t.columns.resize(ncols);
  for (size_t i = 0; i < ncols; ++i, pos += L.col_entry) {
    need(b, pos, L.col_entry, "colonne");
    ColumnDef& c = t.columns[i];
    c.type = u8(b, pos);
    c.number = u8(b, pos + L.col_num);
    c.var_index = u16(b, pos + L.var_num);
    c.row_number = u16(b, pos + L.row_col_num);
    if (c.type == T_NUMERIC) {
      c.precision = u8(b, pos + L.prec);
      c.scale = u8(b, pos + L.scale);
    }
    c.flags = u8(b, pos + L.flags);
    c.ext_flags = L.ext_flags ? u8(b, pos + L.ext_flags) : 0;
    c.fixed_offset = u16(b, pos + L.fixed_offset);
    // A boolean lives in the null mask, except a calculated one: its result
    // is stored as a field.
    c.size = c.type == T_BOOL && !c.calculated() ? 0 : u16(b, pos + L.size);
  }
  for (auto& c : t.columns) c.name = read_name(b, pos, jet3, code_page);
  std::stable_sort(t.columns.begin(), t.columns.end(), [](auto& a, auto& b) { return a.number < b.number; });

  const size_t index_start = pos;
  t.real_indexes.resize(nridx);
  for (size_t i = 0; i < nridx; ++i) {
    size_t p = index_start + i * L.real_idx_entry + (jet3 ? 0 : 4);
    need(b, p, 30 + 9 + (jet3 ? 0 : 4), "index");
    RealIndex& r = t.real_indexes[i];
    for (int k = 0; k < 10; ++k, p += 3) {
      const unsigned col = u16(b, p);
      if (col == 0xFFFF) continue;
      r.keys.push_back({int(col), u8(b, p + 2) != 0});
    }
    p += 4;  // usage map of the index
    r.first_page = u32(b, p);
    p += jet3 ? 4 : 8;
    r.flags = u8(b, p);
    r.row_count = u32(b, L.cols_start + i * L.ridx_entry);
  }
  pos = index_start + nridx * L.real_idx_entry;
  t.indexes.resize(nidx);
  for (size_t i = 0; i < nidx; ++i, pos += L.logical_entry) {
    need(b, pos, L.logical_entry, "index logique");
    LogicalIndex& x = t.indexes[i];
    x.number = u16(b, pos + 4);
    x.real_index = int(u32(b, pos + L.logical_real));
    x.type = u8(b, pos + L.logical_type);
  }
  for (auto& x : t.indexes) x.name = read_name(b, pos, jet3, code_page);
  return t;
}

TableDef read_tabledef(const PageFile& file, uint32_t page) {
  const bool jet3 = file.header().jet3();
  const std::string bytes = tabledef_bytes(file, page);
  TableDef t = parse_tabledef(bytes, jet3, file.header().code_page);
  t.page = page;
  Page keep;
  std::string_view map = row_at(file, u32(bytes, jet3 ? JET3.usage_map : JET4.usage_map), keep);
  if (map.empty()) damaged("carte d'utilisation de la table illisible");
  t.usage_map.assign(map);
  return t;
}

}  // namespace tarnwick::jet
