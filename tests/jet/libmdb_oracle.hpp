#pragma once
// The former reader over libmdb, kept as the oracle of the file reader's
// tests: an owning handle, whole tables read with every column bound,
// binary and long values read in full.
//
// libmdb copies bound values as C strings, so binary data stops at its first
// zero byte and long values are cut at the bind size. Those columns are read
// here from the raw row bytes instead; text is decoded here too, so that
// every value is complete.
// glib first: mdbtools.h includes it inside extern "C", where its C++ parts
// cannot compile.
#include <glib.h>
#include <mdbtools.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/names.hpp"
namespace tarnwick::oracle { using tarnwick::mdb::iequals; }

namespace tarnwick::oracle {

// A libmdb failure (file not readable, table missing or damaged).
class MdbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libmdb column type codes (the on-disk codes).
enum ColumnType : int {
  COL_BOOL = 0x01,
  COL_BYTE = 0x02,
  COL_INT = 0x03,
  COL_LONG = 0x04,
  COL_MONEY = 0x05,
  COL_FLOAT = 0x06,
  COL_DOUBLE = 0x07,
  COL_DATETIME = 0x08,
  COL_BINARY = 0x09,
  COL_TEXT = 0x0A,
  COL_OLE = 0x0B,
  COL_MEMO = 0x0C,
  COL_REPID = 0x0F,
  COL_NUMERIC = 0x10,
  COL_COMPLEX = 0x12,
};

struct Column {
  std::string name;
  int type = 0;       // ColumnType
  int size = 0;       // stored size in bytes
  bool fixed = false;
  bool long_auto = false;  // AutoNumber (long)
  bool required = false;   // the column's Required property
};

struct Value {
  bool null = true;
  std::string text;   // text and memo: UTF-8; other scalars: libmdb's rendering
  std::string bytes;  // binary and OLE: the raw bytes, in full
  std::optional<long long> integer;  // boolean, byte, integer, long

  long long as_int(long long fallback = 0) const { return integer ? *integer : fallback; }
};

struct TableData {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;

  // Position of a column by name (ASCII case-insensitive); -1 when absent.
  int column_index(std::string_view column) const;
  // The value of `column` in `row`; a null value when the column is absent.
  const Value& at(size_t row, std::string_view column) const;
};

// One entry of libmdb's catalog (MSysObjects as libmdb understands it).
struct CatalogEntry {
  std::string name;
  int libmdb_type = 0;  // MSysObjects Type & 0x7F
  unsigned long table_page = 0;
  int flags = 0;
  unsigned index = 0;  // position in libmdb's catalog
};

class Database {
 public:
  // Opens the file read-only. Throws MdbError when libmdb cannot open it or
  // cannot read its catalog.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  // The open libmdb handle, for readers of other structures.
  MdbHandle* handle() const { return mdb_; }
  // 0 Jet 3, 1 Jet 4, 2 and above ACE.
  int jet_version() const;

  const std::vector<CatalogEntry>& catalog() const { return catalog_; }
  // True when a local table of that name exists (ASCII case-insensitive).
  bool has_table(std::string_view name) const;
  // Column definitions of a local table. Throws MdbError.
  std::vector<Column> columns(std::string_view table) const;
  // Every row of a local table. Throws MdbError when the table is missing or
  // its definition cannot be read; rows libmdb cannot read are skipped.
  TableData read_table(std::string_view table) const;

  // Text stored in the database's own encoding (Jet 3 code page or Jet 4
  // compressed / UTF-16LE), decoded to UTF-8.
  std::string decode_text(std::string_view raw) const;

 private:
  const CatalogEntry* find_table(std::string_view name) const;
  MdbCatalogEntry* libmdb_entry(const CatalogEntry& e) const;
  std::string read_long_value(const unsigned char* header, int inline_start, int inline_len) const;

  std::string path_;
  MdbHandle* mdb_ = nullptr;
  std::vector<CatalogEntry> catalog_;
};

}  // namespace tarnwick::oracle

#include "tarnwick/parsing/mdb_schema_fixups.hpp"

namespace tarnwick::oracle {

// Columns and validated indexes of one table as libmdb reads them; absent
// when libmdb cannot read that table.
std::optional<MdbTableFacts> table_facts(const Database& db, const std::string& name);

}  // namespace tarnwick::oracle
