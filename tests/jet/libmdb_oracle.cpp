#include "libmdb_oracle.hpp"

#include <cstring>
#include <set>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::oracle {

namespace {

constexpr int LVAL_HEADER = 12;  // length+flags, page/row, unused
constexpr int OFFSET_MASK = 0x1FFF;

unsigned u16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Owns a libmdb table definition.
struct TableDefPtr {
  MdbTableDef* t = nullptr;
  ~TableDefPtr() {
    if (t) mdb_free_tabledef(t);
  }
};

// Jet 4 "compressed Unicode": after FF FE, single bytes (low byte of a UTF-16
// unit, high byte zero) until a zero byte switches to plain UTF-16LE pairs,
// and the next zero byte switches back.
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

Column describe(MdbColumn* c) {
  Column col;
  col.name.assign(c->name, strnlen(c->name, sizeof c->name));
  col.type = c->col_type;
  col.size = c->col_size;
  col.fixed = c->is_fixed;
  col.long_auto = c->is_long_auto;
  // Column properties come from the table's LvProp; libmdb renders booleans
  // as "yes"/"no" (older builds "1"/"0").
  if (c->props) {
    if (const char* req = mdb_col_get_prop(c, "Required")) {
      std::string v(req);
      col.required = v == "yes" || v == "1" || v == "true" || v == "True" || v == "-1";
    }
  }
  return col;
}

}  // namespace

int TableData::column_index(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (iequals(columns[i].name, column)) return int(i);
  return -1;
}

const Value& TableData::at(size_t row, std::string_view column) const {
  static const Value null_value;
  int i = column_index(column);
  if (i < 0 || row >= rows.size() || size_t(i) >= rows[row].size()) return null_value;
  return rows[row][size_t(i)];
}

Database::Database(const std::string& path) : path_(path) {
  mdb_ = mdb_open(path.c_str(), MDB_NOFLAGS);
  if (!mdb_) throw MdbError("libmdb ne peut pas ouvrir le fichier : " + path);
  if (!mdb_->fmt || !mdb_->f) {
    mdb_close(mdb_);
    mdb_ = nullptr;
    throw MdbError("en-tete de base illisible : " + path);
  }
  mdb_set_date_fmt(mdb_, "%Y-%m-%d %H:%M:%S");
  mdb_set_shortdate_fmt(mdb_, "%Y-%m-%d");
  mdb_set_boolean_fmt_numbers(mdb_);
  GPtrArray* cat = mdb_read_catalog(mdb_, MDB_ANY);
  if (!cat) {
    mdb_close(mdb_);
    mdb_ = nullptr;
    throw MdbError("catalogue de la base illisible : " + path);
  }
  for (guint i = 0; i < cat->len; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(cat, i));
    if (!e) continue;
    CatalogEntry c;
    c.name.assign(e->object_name, strnlen(e->object_name, sizeof e->object_name));
    c.libmdb_type = e->object_type;
    c.table_page = e->table_pg;
    c.flags = e->flags;
    c.index = i;
    catalog_.push_back(std::move(c));
  }
}

Database::~Database() {
  if (mdb_) mdb_close(mdb_);
}

int Database::jet_version() const { return mdb_ && mdb_->f ? int(mdb_->f->jet_version) : 0; }

const CatalogEntry* Database::find_table(std::string_view name) const {
  for (const auto& e : catalog_)
    if (e.libmdb_type == MDB_TABLE && iequals(e.name, name)) return &e;
  return nullptr;
}

// libmdb's own entry for a catalog entry (looked up by position: names are
// not unique across object types, a form may share a table's name).
MdbCatalogEntry* Database::libmdb_entry(const CatalogEntry& e) const {
  GPtrArray* cat = mdb_->catalog;
  if (!cat || e.index >= cat->len) throw MdbError("table introuvable : " + e.name);
  auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(cat, e.index));
  if (!entry) throw MdbError("table introuvable : " + e.name);
  return entry;
}

bool Database::has_table(std::string_view name) const { return find_table(name) != nullptr; }

std::string Database::decode_text(std::string_view raw) const {
  if (raw.empty()) return {};
  if (jet_version() == MDB_VER_JET3) {
    unsigned cp = mdb_->f->code_page ? mdb_->f->code_page : 1252;
    try {
      return decode_to_utf8(raw, ("windows-" + std::to_string(cp)).c_str());
    } catch (const std::exception&) {
      return decode_to_utf8(raw, "windows-1252");
    }
  }
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
    return decode_to_utf8(uncompress_unicode(raw), "UTF-16LE");
  return decode_to_utf8(raw.substr(0, raw.size() & ~size_t(1)), "UTF-16LE");
}

// A long value (memo, OLE) whose 12-byte header is at `header`: stored in the
// row itself, in one row of another page, or in a chain of such rows whose
// first four bytes point to the next. Every page and row position is checked;
// a broken chain gives what was read up to the break.
std::string Database::read_long_value(const unsigned char* header, int inline_start, int inline_len) const {
  uint32_t word = u32(header);
  size_t declared = word & 0x3FFFFFFF;
  uint32_t pg_row = u32(header + 4);
  std::string out;
  if (word & 0x80000000u) {
    if (inline_len > LVAL_HEADER) {
      size_t n = std::min(size_t(inline_len - LVAL_HEADER), declared ? declared : size_t(inline_len - LVAL_HEADER));
      out.assign(reinterpret_cast<const char*>(mdb_->pg_buf + inline_start + LVAL_HEADER), n);
    }
    return out;
  }
  const ssize_t pg_size = mdb_->fmt->pg_size;
  const int rco = mdb_->fmt->row_count_offset;
  auto row_at = [&](uint32_t pr, std::string_view& row) -> bool {
    unsigned pg = pr >> 8, r = pr & 0xFF;
    if (pg == 0 || mdb_read_alt_pg(mdb_, pg) != pg_size) return false;
    const unsigned char* buf = mdb_->alt_pg_buf;
    if (buf[0] != MDB_PAGE_DATA) return false;
    unsigned rows = u16(buf + rco);
    if (r >= rows || rco + 2 + int(r) * 2 + 2 > pg_size) return false;
    int start = int(u16(buf + rco + 2 + r * 2) & OFFSET_MASK);
    int end = r == 0 ? int(pg_size) : int(u16(buf + rco + r * 2) & OFFSET_MASK);
    if (start >= end || end > pg_size) return false;
    row = std::string_view(reinterpret_cast<const char*>(buf + start), size_t(end - start));
    return true;
  };
  std::string_view row;
  if (word & 0x40000000u) {
    if (row_at(pg_row, row)) out.assign(row.substr(0, std::min(row.size(), declared)));
    return out;
  }
  std::set<uint32_t> seen;
  while (pg_row != 0 && out.size() < declared && seen.insert(pg_row).second) {
    if (!row_at(pg_row, row) || row.size() < 4) break;
    uint32_t next = u32(reinterpret_cast<const unsigned char*>(row.data()));
    out.append(row.substr(4, std::min(row.size() - 4, declared - out.size())));
    pg_row = next;
  }
  return out;
}

std::vector<Column> Database::columns(std::string_view table) const {
  const CatalogEntry* e = find_table(table);
  if (!e) throw MdbError("table introuvable : " + std::string(table));
  MdbCatalogEntry* entry = libmdb_entry(*e);
  TableDefPtr td{mdb_read_table(entry)};
  if (!td.t || !mdb_read_columns(td.t) || !td.t->columns)
    throw MdbError("definition de table illisible : " + e->name);
  std::vector<Column> cols;
  for (guint i = 0; i < td.t->columns->len; ++i) {
    auto* c = static_cast<MdbColumn*>(g_ptr_array_index(td.t->columns, i));
    if (!c) continue;
    Column col = describe(c);
    cols.push_back(std::move(col));
  }
  return cols;
}

TableData Database::read_table(std::string_view table) const {
  const CatalogEntry* e = find_table(table);
  if (!e) throw MdbError("table introuvable : " + std::string(table));
  MdbCatalogEntry* entry = libmdb_entry(*e);
  TableDefPtr td{mdb_read_table(entry)};
  if (!td.t || !mdb_read_columns(td.t) || !td.t->columns)
    throw MdbError("definition de table illisible : " + e->name);
  MdbTableDef* t = td.t;

  TableData data;
  data.name = e->name;
  std::vector<MdbColumn*> cols;
  for (guint i = 0; i < t->columns->len; ++i) {
    auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
    if (!c) throw MdbError("definition de table illisible : " + e->name);
    cols.push_back(c);
    Column col = describe(c);
    data.columns.push_back(std::move(col));
  }
  // Every column bound: libmdb renders the scalar types (dates, money,
  // numerics) into these buffers; the rest is read from the raw row below.
  const size_t bind_size = std::max<size_t>(mdb_->bind_size, 4096);
  std::vector<std::vector<char>> bound(cols.size(), std::vector<char>(bind_size + 1, 0));
  std::vector<int> lens(cols.size(), 0);
  for (size_t i = 0; i < cols.size(); ++i) mdb_bind_column(t, int(i) + 1, bound[i].data(), &lens[i]);

  const int pg_size = int(mdb_->fmt->pg_size);
  mdb_rewind_table(t);
  while (mdb_fetch_row(t)) {
    std::vector<Value> row(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      MdbColumn* c = cols[i];
      Value& v = row[i];
      const int start = c->cur_value_start, len = c->cur_value_len;
      const bool raw_ok = len > 0 && start >= 0 && start + len <= pg_size;
      auto raw = [&] { return std::string_view(reinterpret_cast<const char*>(mdb_->pg_buf + start), size_t(len)); };
      switch (c->col_type) {
        case MDB_BOOL: {
          v.null = false;
          v.integer = (bound[i][0] == '1') ? 1 : 0;
          v.text = v.integer == 1 ? "1" : "0";
          break;
        }
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT: {
          if (!raw_ok) break;
          const unsigned char* p = mdb_->pg_buf + start;
          long long n = 0;
          if (c->col_type == MDB_BYTE) n = p[0];
          else if (c->col_type == MDB_INT && len >= 2) n = int16_t(u16(p));
          else if (len >= 4) n = int32_t(u32(p));
          v.null = false;
          v.integer = n;
          v.text = std::to_string(n);
          break;
        }
        case MDB_BINARY:
          if (!raw_ok) break;
          v.null = false;
          v.bytes.assign(raw());
          break;
        case MDB_TEXT:
          if (!raw_ok) break;
          v.null = false;
          v.text = decode_text(raw());
          break;
        case MDB_OLE:
        case MDB_MEMO: {
          if (!raw_ok || len < LVAL_HEADER) break;
          std::string bytes = read_long_value(mdb_->pg_buf + start, start, len);
          v.null = false;
          if (c->col_type == MDB_MEMO) v.text = decode_text(bytes);
          else v.bytes = std::move(bytes);
          break;
        }
        default:
          if (len <= 0) break;
          v.null = false;
          v.text.assign(bound[i].data(), strnlen(bound[i].data(), bind_size));
          break;
      }
    }
    data.rows.push_back(std::move(row));
  }
  // The bind buffers die with this frame: unbind before libmdb frees the table.
  for (auto* c : cols) {
    c->bind_ptr = nullptr;
    c->len_ptr = nullptr;
  }
  return data;
}

std::optional<MdbTableFacts> table_facts(const Database& db, const std::string& name) {
  MdbHandle* mdb = db.handle();
  MdbCatalogEntry* entry = nullptr;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e->object_type == MDB_TABLE && name == e->object_name) {
      entry = e;
      break;
    }
  }
  if (!entry) return std::nullopt;
  MdbTableDef* table = mdb_read_table(entry);
  if (!table) return std::nullopt;
  MdbTableFacts facts;
  const int bytes_per_char = mdb->f->jet_version == MDB_VER_JET3 ? 1 : 2;
  if (!mdb_read_columns(table)) {
    mdb_free_tabledef(table);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (unsigned c = 0; c < table->num_cols; ++c) {
    auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
    // libmdb's names are crossed: its col_scale holds a decimal's precision, its col_prec the scale.
    MdbColumnFacts f = tarnwick::mdb_odbc_type(col->col_type, col->col_size, col->col_scale, col->is_long_auto != 0, bytes_per_char);
    const char* required = mdb_col_get_prop(col, "Required");
    f.nullable = !(required && (std::strcmp(required, "yes") == 0 || std::strcmp(required, "1") == 0 ||
                                std::strcmp(required, "True") == 0 || std::strcmp(required, "true") == 0));
    names.emplace_back(col->name);
    facts.columns.emplace(col->name, std::move(f));
  }
  mdb_read_indices(table);
  if (table->indices) {
    for (unsigned x = 0; x < table->num_idxs && x < table->indices->len; ++x) {
      auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, x));
      const std::string idx_name(idx->name, strnlen(idx->name, sizeof idx->name));
      if (!tarnwick::mdb_sane_index_name(idx_name)) continue;
      if (idx->num_keys == 0 || idx->num_keys > MDB_MAX_IDX_COLS) continue;
      bool keys_ok = true;
      for (unsigned k = 0; k < idx->num_keys; ++k) {
        const int col_num = idx->key_col_num[k];
        if (col_num < 1 || static_cast<size_t>(col_num) > names.size()) keys_ok = false;
      }
      if (!keys_ok) continue;
      for (unsigned k = 0; k < idx->num_keys; ++k) {
        facts.indexes.push_back({idx_name, names[idx->key_col_num[k] - 1], (idx->flags & MDB_IDX_UNIQUE) != 0});
      }
    }
  }
  mdb_free_tabledef(table);
  return facts;
}

}  // namespace tarnwick::oracle
