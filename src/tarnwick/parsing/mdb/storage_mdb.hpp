#pragma once
// Reading the storage tree out of an open database, and the small raw row
// reader it rests on (binary and long values copied in full).
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

// One row: the raw bytes of each requested column, absent when null (or
// empty) or when the table has no such column.
using StorageRow = std::vector<std::optional<std::string>>;

// Every row of `table` with the raw value of each column of `columns`, in
// the table's physical order. Throws StorageFormatError when the table is
// missing or its catalog cannot be read.
class Database;
std::vector<StorageRow> storage_read_rows(const Database& db, const std::string& table,
                                          const std::vector<std::string>& columns);

// True when the database has a table of that name.
bool storage_has_table(const Database& db, const std::string& table);

// The storage tree of the database: for Access 97 files the tree put
// together from their rows (storage_jet3); otherwise MSysAccessStorage when
// present, else the compound file kept in MSysAccessObjects; an empty root
// when the file has neither. Throws StorageFormatError when they cannot be
// read.
StorageNode read_access_storage(const Database& db);

// Builds the tree from MSysAccessStorage rows (Id, ParentId, Name, Type, Lv).
struct StorageRecord {
  long long id = 0;
  long long parent_id = 0;
  std::string name;
  int type = 0;  // 1 storage, 2 stream
  std::string data;
};
StorageNode storage_tree_from_records(const std::vector<StorageRecord>& records);

// Joins MSysAccessObjects.Data chunks (ordered by ID, the first chunk a
// header) into the compound file's bytes.
std::string storage_join_object_chunks(std::vector<std::pair<long long, std::string>> chunks);

}  // namespace tarnwick::mdb
