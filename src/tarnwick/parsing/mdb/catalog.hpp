#pragma once
// What DAO shows of a database, read from its system tables: the objects of
// MSysObjects, table definitions with their links and fields, relations from
// MSysRelationships, saved queries with their MSysQueries rows.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/query_sql.hpp"

namespace tarnwick::mdb {

class Database;
struct TableData;

// MSysObjects Type codes.
enum ObjectType : int {
  OBJ_LOCAL_TABLE = 1,
  OBJ_ODBC_TABLE = 4,
  OBJ_QUERY = 5,
  OBJ_LINKED_TABLE = 6,
  OBJ_FORM = -32768,
  OBJ_REPORT = -32764,
  OBJ_MACRO = -32766,
  OBJ_MODULE = -32761,
};

// MSysObjects Flags bit of system objects.
inline constexpr long long SYSTEM_FLAG = 0x80000000LL;

// The hidden table that holds the values of a multi-value or attachment
// column ("f_" + 32 hex digits + "_" + column). DAO does not list these
// tables nor their relations; a user table such as f_Test is not one.
bool is_complex_data_table(std::string_view name);

// One MSysObjects row (the catalogue folds Type into 7 bits; this is
// the stored value).
struct CatalogObject {
  long long id = 0;
  long long parent_id = 0;
  std::string name;
  int type = 0;
  long long flags = 0;
  std::string connect;       // ODBC string without "ODBC;", or the ISAM type ("Excel 12.0 Xml;...")
  std::string database;      // linked file or folder
  std::string foreign_name;  // name in the linked source
};

// Every MSysObjects row in stored order. Throws MdbError.
std::vector<CatalogObject> read_objects(const Database& db);

struct FieldDef {
  std::string name;
  int dao_type = 0;
  long long size = 0;
  bool required = false;
};

struct TableDefInfo {
  std::string name;
  int object_type = OBJ_LOCAL_TABLE;
  std::string connect;       // as DAO's TableDef.Connect gives it
  std::string source_table;  // DAO's SourceTableName
  std::vector<FieldDef> fields;
  std::string fields_error;  // set when the fields could not be read
};

// DAO's TableDef.Connect of a linked table: "ODBC;" + connect for an ODBC
// link, connect + ";DATABASE=" + database for a file link; "" when local.
std::string dao_connect(int object_type, std::string_view connect, std::string_view database);

// DAO Field.Type code of a stored column type; `complex_type` is the DAO code
// of a multi-value or attachment column (0 when unknown).
int dao_field_type(int stored_type, int complex_type = 0);

// DAO Field.Size: characters for text, 0 for memo and OLE, bytes otherwise.
long long dao_field_size(int stored_type, int stored_size, bool jet3);

// Local and linked tables (types 1, 4, 6), in name order, system tables
// included (the caller filters), hidden multi-value data tables left out. A table whose definition cannot be read
// keeps its name with `fields_error` set.
std::vector<TableDefInfo> read_tabledefs(const Database& db, const std::vector<CatalogObject>& objects);

struct RelationInfo {
  std::string name;
  std::string table;          // referenced (primary) table
  std::string foreign_table;  // referencing table
  struct Pair {
    std::string name;          // column of `table`
    std::string foreign_name;  // column of `foreign_table`
  };
  std::vector<Pair> fields;
  long long attributes = 0;  // grbit
};

// Relations of MSysRelationships, one per name with its field pairs in
// column order, in name order; the navigation-pane relations left out.
// A database without MSysRelationships has none. Throws MdbError.
std::vector<RelationInfo> read_relations(const Database& db);
// The same from the rows of MSysRelationships.
std::vector<RelationInfo> relations_from_table(const TableData& msys_relationships);

struct QueryInfo {
  std::string name;
  long long id = 0;
  int dao_type = 0;  // MSysObjects Flags & 0xF0: 0 select ... 128 union
  std::vector<QueryRow> rows;
};

// Saved queries (type 5), in name order, hidden "~" ones included.
std::vector<QueryInfo> read_queries(const Database& db, const std::vector<CatalogObject>& objects);

}  // namespace tarnwick::mdb
