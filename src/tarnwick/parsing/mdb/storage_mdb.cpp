#include "tarnwick/parsing/mdb/storage_mdb.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::mdb {
namespace {

unsigned u24(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
unsigned u32(const unsigned char* p) {
  return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8) | (static_cast<unsigned>(p[2]) << 16) |
         (static_cast<unsigned>(p[3]) << 24);
}

// A long value (OLE or memo) whose 12-byte header lies in the current row:
// inline data, one LVAL row, or a chain of LVAL rows each beginning with the
// next row's page/row pointer.
std::string read_long_value(MdbHandle* mdb, const unsigned char* hdr, size_t field_len) {
  if (field_len < MDB_MEMO_OVERHEAD) return {};
  const size_t total = u24(hdr);
  const unsigned flags = hdr[3];
  std::string out;
  if (flags & 0x80) {
    size_t n = std::min(total, field_len - MDB_MEMO_OVERHEAD);
    out.assign(reinterpret_cast<const char*>(hdr + MDB_MEMO_OVERHEAD), n);
    return out;
  }
  unsigned pg_row = u32(hdr + 4);
  const bool single = (flags & 0x40) != 0;
  // A chain never has more rows than pages in the file; the guard also
  // stops loops in damaged files.
  for (int hops = 0; hops < 100000 && out.size() < total; ++hops) {
    void* buf = nullptr;
    int off = 0;
    size_t len = 0;
    if (mdb_find_pg_row(mdb, static_cast<int>(pg_row), &buf, &off, &len) != 0 || buf == nullptr)
      throw StorageFormatError("valeur longue illisible");
    if (off < 0 || static_cast<size_t>(off) + len > static_cast<size_t>(mdb->fmt->pg_size))
      throw StorageFormatError("valeur longue hors page");
    const unsigned char* p = static_cast<const unsigned char*>(buf) + off;
    if (single) {
      out.append(reinterpret_cast<const char*>(p), std::min(len, total));
      break;
    }
    if (len < 4) throw StorageFormatError("valeur longue tronquee");
    pg_row = u32(p);
    out.append(reinterpret_cast<const char*>(p + 4), len - 4);
    if (pg_row == 0) break;
  }
  if (out.size() > total) out.resize(total);
  return out;
}

// Jet 4 text: UTF-16LE, or "compressed" (FF FE, then runs of one-byte
// characters and two-byte characters, each 00 byte switching the mode).
std::string decode_text(MdbHandle* mdb, std::string_view raw) {
  if (mdb->f->jet_version == MDB_VER_JET3) return decode_to_utf8(raw, "windows-1252");
  std::string utf16;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    bool compressed = true;
    for (size_t i = 2; i < raw.size();) {
      if (raw[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        utf16.push_back(raw[i]);
        utf16.push_back(0);
        ++i;
      } else {
        if (i + 1 >= raw.size()) break;
        utf16.push_back(raw[i]);
        utf16.push_back(raw[i + 1]);
        i += 2;
      }
    }
  } else {
    utf16.assign(raw);
  }
  if (utf16.size() % 2) utf16.pop_back();
  return decode_to_utf8(utf16, "UTF-16LE");
}

struct TableCloser {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

// The catalog libmdb already holds is reused as it is: readers that keep
// positions in it (the file backend) must not see it rebuilt.
MdbCatalogEntry* find_entry(MdbHandle* mdb, const std::string& table) {
  if (!mdb->catalog || mdb->num_catalog == 0) {
    if (!mdb_read_catalog(mdb, MDB_ANY)) return nullptr;
  }
  for (unsigned i = 0; i < mdb->num_catalog && i < mdb->catalog->len; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e && e->object_type == MDB_TABLE && table == e->object_name) return e;
  }
  return nullptr;
}

long long as_integer(const std::optional<std::string>& v) {
  if (!v) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(v->data());
  switch (v->size()) {
    case 1: return p[0];
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 4: return static_cast<int32_t>(u32(p));
    case 8: {
      unsigned long long x = 0;
      for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
      return static_cast<long long>(x);
    }
    default: return 0;
  }
}

}  // namespace

bool storage_has_table(MdbHandle* mdb, const std::string& table) { return find_entry(mdb, table) != nullptr; }

std::vector<StorageRow> storage_read_rows(MdbHandle* mdb, const std::string& table,
                                          const std::vector<std::string>& columns) {
  MdbCatalogEntry* entry = find_entry(mdb, table);
  if (!entry) throw StorageFormatError("table " + table + " introuvable");
  std::unique_ptr<MdbTableDef, TableCloser> def(mdb_read_table(entry));
  if (!def || !mdb_read_columns(def.get()) || !def->columns)
    throw StorageFormatError("table " + table + " illisible");
  std::vector<MdbColumn*> cols(columns.size(), nullptr);
  for (unsigned i = 0; i < def->num_cols; ++i) {
    auto* c = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
    for (size_t k = 0; k < columns.size(); ++k)
      if (c && columns[k] == c->name) cols[k] = c;
  }
  std::vector<StorageRow> rows;
  mdb_rewind_table(def.get());
  while (mdb_fetch_row(def.get())) {
    StorageRow row(columns.size());
    for (size_t k = 0; k < cols.size(); ++k) {
      MdbColumn* c = cols[k];
      if (!c || c->cur_value_len <= 0) continue;
      if (c->cur_value_start < 0 ||
          static_cast<size_t>(c->cur_value_start) + static_cast<size_t>(c->cur_value_len) >
              static_cast<size_t>(mdb->fmt->pg_size))
        throw StorageFormatError("ligne hors page dans " + table);
      const unsigned char* p = mdb->pg_buf + c->cur_value_start;
      const size_t n = static_cast<size_t>(c->cur_value_len);
      if (c->col_type == MDB_OLE || c->col_type == MDB_MEMO) {
        std::string v = read_long_value(mdb, p, n);
        row[k] = c->col_type == MDB_MEMO ? decode_text(mdb, v) : v;
      } else if (c->col_type == MDB_TEXT) {
        row[k] = decode_text(mdb, std::string_view(reinterpret_cast<const char*>(p), n));
      } else {
        row[k] = std::string(reinterpret_cast<const char*>(p), n);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

StorageNode storage_tree_from_records(const std::vector<StorageRecord>& records) {
  const StorageRecord* root = nullptr;
  std::map<long long, std::vector<const StorageRecord*>> by_parent;
  for (const auto& r : records) {
    if (r.id == r.parent_id) {
      if (!root) root = &r;
      continue;
    }
    by_parent[r.parent_id].push_back(&r);
  }
  if (!root) throw StorageFormatError("racine du stockage Access introuvable");
  for (auto& [parent, kids] : by_parent)
    std::stable_sort(kids.begin(), kids.end(), [](auto* a, auto* b) { return a->id < b->id; });
  // Iterative build; a node is entered once, so cycles in a damaged table
  // cannot recurse forever.
  std::set<long long> seen{root->id};
  StorageNode out;
  out.name = root->name;
  struct Work {
    StorageNode* node;
    long long id;
  };
  std::vector<Work> stack{{&out, root->id}};
  while (!stack.empty()) {
    Work w = stack.back();
    stack.pop_back();
    auto it = by_parent.find(w.id);
    if (it == by_parent.end()) continue;
    std::vector<long long> storage_ids;
    for (const StorageRecord* r : it->second) {
      if (!seen.insert(r->id).second) continue;
      StorageNode child;
      child.name = r->name;
      child.is_stream = r->type == 2;
      if (child.is_stream) child.data = r->data;
      storage_ids.push_back(child.is_stream ? -1 : r->id);
      w.node->children.push_back(std::move(child));
    }
    // Children are complete: pointers into the vector stay valid from here.
    for (size_t i = 0; i < storage_ids.size(); ++i)
      if (!w.node->children[i].is_stream) stack.push_back({&w.node->children[i], storage_ids[i]});
  }
  return out;
}

std::string storage_join_object_chunks(std::vector<std::pair<long long, std::string>> chunks) {
  std::stable_sort(chunks.begin(), chunks.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string out;
  for (size_t i = 1; i < chunks.size(); ++i) out += chunks[i].second;
  return out;
}

StorageNode read_access_storage(MdbHandle* mdb) {
  if (storage_has_table(mdb, "MSysAccessStorage")) {
    std::vector<StorageRecord> records;
    for (auto& row : storage_read_rows(mdb, "MSysAccessStorage", {"Id", "ParentId", "Name", "Type", "Lv"})) {
      StorageRecord r;
      r.id = as_integer(row[0]);
      r.parent_id = as_integer(row[1]);
      r.name = row[2].value_or("");
      r.type = static_cast<int>(as_integer(row[3]));
      r.data = row[4].value_or("");
      records.push_back(std::move(r));
    }
    return storage_tree_from_records(records);
  }
  if (storage_has_table(mdb, "MSysAccessObjects")) {
    std::vector<std::pair<long long, std::string>> chunks;
    for (auto& row : storage_read_rows(mdb, "MSysAccessObjects", {"ID", "Data"}))
      chunks.emplace_back(as_integer(row[0]), row[1].value_or(""));
    return parse_compound_file(storage_join_object_chunks(std::move(chunks)));
  }
  // Access 97 files keep no storage tree: no stored objects to read.
  StorageNode empty;
  empty.name = "MSysAccessStorage_ROOT";
  return empty;
}

}  // namespace tarnwick::mdb
