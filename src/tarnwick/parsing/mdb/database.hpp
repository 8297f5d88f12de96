#pragma once
// Reading an Access database file through the file reader of parsing/jet:
// whole tables or a stream of rows, every value complete (binary and long
// values in full, text decoded to UTF-8, numbers, dates and GUIDs rendered
// as text in the project files' forms).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/mdb/names.hpp"

namespace tarnwick::mdb {

// A reading failure (file not readable, table missing or damaged).
class MdbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Column type codes (the on-disk codes).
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
  std::string text;   // text and memo: UTF-8; other scalars: their text form (jet/values.hpp)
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

// One catalogue entry (an MSysObjects row).
struct CatalogEntry {
  std::string name;
  int type = 0;  // MSysObjects Type & 0x7F
  unsigned long table_page = 0;
  int flags = 0;
  unsigned index = 0;  // position in the catalogue
};

class Database {
 public:
  // Opens the file read-only; `password` (UTF-8) opens one with a database
  // password or Office encryption. Throws MdbError when it cannot be opened
  // (the text contains "password" when the password is refused or missing)
  // or its catalogue cannot be read.
  explicit Database(const std::string& path, std::string_view password = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  // The file reader, for readers of other structures.
  const jet::Database& jet() const { return *jet_; }
  // 0 Jet 3, 1 Jet 4, 2 and above ACE.
  int jet_version() const;

  const std::vector<CatalogEntry>& catalog() const { return catalog_; }
  // True when a local table of that name exists (ASCII case-insensitive).
  bool has_table(std::string_view name) const;
  // Column definitions of a local table. Throws MdbError.
  std::vector<Column> columns(std::string_view table) const;
  // Every row of a local table. Throws MdbError when the table is missing or
  // its definition cannot be read; rows that cannot be read are skipped.
  TableData read_table(std::string_view table) const;
  // The rows of a local table one at a time, in stored order, each with one
  // value per column of columns(table); `fn` returns false to stop. Throws
  // MdbError as read_table.
  void for_each_row(std::string_view table, const std::function<bool(const std::vector<Value>&)>& fn) const;

  // Text stored in the database's own encoding (Jet 3 code page or Jet 4
  // compressed / UTF-16LE), decoded to UTF-8.
  std::string decode_text(std::string_view raw) const;

 private:
  const CatalogEntry* find_table(std::string_view name) const;
  jet::TableDef table_def(const CatalogEntry& e) const;
  // The stored result of a calculated column whose result has type `type`.
  void read_calculated(int type, const jet::Field& f, Value& v) const;

  std::string path_;
  std::unique_ptr<jet::Database> jet_;
  std::vector<CatalogEntry> catalog_;
};

}  // namespace tarnwick::mdb
