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
  if (db.has_table("MSysAccessObjects")) {
    const TableData t = db.read_table("MSysAccessObjects");
    std::vector<std::pair<long long, std::string>> chunks;
    for (size_t r = 0; r < t.rows.size(); ++r) chunks.emplace_back(t.at(r, "ID").as_int(), t.at(r, "Data").bytes);
    return parse_compound_file(storage_join_object_chunks(std::move(chunks)));
  }
  StorageNode empty;
  empty.name = "MSysAccessStorage_ROOT";
  return empty;
}

}  // namespace tarnwick::mdb
