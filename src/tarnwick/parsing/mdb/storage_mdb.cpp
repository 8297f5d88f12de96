#include "tarnwick/parsing/mdb/storage_mdb.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_jet3.hpp"

namespace tarnwick::mdb {
namespace {

unsigned u32(const unsigned char* p) {
  return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8) | (static_cast<unsigned>(p[2]) << 16) |
         (static_cast<unsigned>(p[3]) << 24);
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

bool storage_has_table(const Database& db, const std::string& table) {
  for (const auto& r : db.jet().catalog())
    if ((r.type & 0x7F) == 1 && r.name == table) return true;
  return false;
}

std::vector<StorageRow> storage_read_rows(const Database& db, const std::string& table,
                                          const std::vector<std::string>& columns) {
  const jet::Database& j = db.jet();
  const jet::CatalogRow* entry = nullptr;
  for (const auto& r : j.catalog())
    if ((r.type & 0x7F) == 1 && r.name == table) {
      entry = &r;
      break;
    }
  if (!entry) throw StorageFormatError("table " + table + " introuvable");
  std::vector<StorageRow> rows;
  try {
    const jet::TableDef def = j.table_def(entry->table_page());
    std::vector<int> cols(columns.size(), -1);
    for (size_t i = 0; i < def.columns.size(); ++i)
      for (size_t k = 0; k < columns.size(); ++k)
        if (columns[k] == def.columns[i].name) cols[k] = int(i);
    jet::scan_rows(j.file(), def, [&](const std::vector<jet::Field>& fields) {
      StorageRow row(columns.size());
      for (size_t k = 0; k < cols.size(); ++k) {
        if (cols[k] < 0) continue;
        const jet::Field& f = fields[size_t(cols[k])];
        const int type = def.columns[size_t(cols[k])].type;
        if (f.null || f.data.empty()) continue;
        if (type == jet::T_OLE || type == jet::T_MEMO) {
          std::string v = j.long_value(f.data);
          row[k] = type == jet::T_MEMO ? j.text(v) : v;
        } else if (type == jet::T_TEXT) {
          row[k] = j.text(f.data);
        } else {
          row[k] = std::string(f.data);
        }
      }
      rows.push_back(std::move(row));
      return true;
    });
  } catch (const jet::JetError& e) {
    throw StorageFormatError("table " + table + " illisible (" + e.what() + ")");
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

StorageNode read_access_storage(const Database& db) {
  // Access 97 keeps each object in rows of its own; a MSysAccessObjects
  // table in such a file holds no compound file.
  if (db.jet().header().jet3()) return read_jet3_storage(db);
  if (storage_has_table(db, "MSysAccessStorage")) {
    std::vector<StorageRecord> records;
    for (auto& row : storage_read_rows(db, "MSysAccessStorage", {"Id", "ParentId", "Name", "Type", "Lv"})) {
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
  if (storage_has_table(db, "MSysAccessObjects")) {
    std::vector<std::pair<long long, std::string>> chunks;
    for (auto& row : storage_read_rows(db, "MSysAccessObjects", {"ID", "Data"}))
      chunks.emplace_back(as_integer(row[0]), row[1].value_or(""));
    return parse_compound_file(storage_join_object_chunks(std::move(chunks)));
  }
  // Neither table: no stored objects to read.
  StorageNode empty;
  empty.name = "MSysAccessStorage_ROOT";
  return empty;
}

}  // namespace tarnwick::mdb
