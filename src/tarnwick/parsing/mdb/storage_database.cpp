// The storage tree read through the file backend's Database (its catalog
// and row reader), so that both readers share one libmdb handle safely.
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"

namespace tarnwick::mdb {

StorageNode read_access_storage(const Database& db) {
  if (db.has_table("MSysAccessStorage")) {
    const TableData t = db.read_table("MSysAccessStorage");
    std::vector<StorageRecord> records;
    records.reserve(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r) {
      StorageRecord rec;
      rec.id = t.at(r, "Id").as_int();
      rec.parent_id = t.at(r, "ParentId").as_int();
      rec.name = t.at(r, "Name").text;
      rec.type = static_cast<int>(t.at(r, "Type").as_int());
      rec.data = t.at(r, "Lv").bytes;
      records.push_back(std::move(rec));
    }
    return storage_tree_from_records(records);
  }
  // The compound file's chunks sit in a column type (0x11, long binary)
  // that only the raw row reader copies whole; it reuses the catalog the
  // database already loaded.
  if (db.has_table("MSysAccessObjects")) return read_access_storage(db.handle());
  StorageNode empty;
  empty.name = "MSysAccessStorage_ROOT";
  return empty;
}

}  // namespace tarnwick::mdb
