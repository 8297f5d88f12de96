#pragma once
// Table definitions (TDEF pages, possibly several chained): the row count,
// the columns with their types, sizes, flags, precision and scale and their
// place in the row; the real indexes (the stored key columns) and the
// logical ones (names, primary / foreign key) that refer to them.
#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/parsing/jet/pages.hpp"

namespace tarnwick::jet {

// Stored column type codes.
enum ColumnType : int {
  T_BOOL = 0x01,
  T_BYTE = 0x02,
  T_INT = 0x03,
  T_LONG = 0x04,
  T_MONEY = 0x05,
  T_FLOAT = 0x06,
  T_DOUBLE = 0x07,
  T_DATETIME = 0x08,
  T_BINARY = 0x09,
  T_TEXT = 0x0A,
  T_OLE = 0x0B,
  T_MEMO = 0x0C,
  T_GUID = 0x0F,
  T_NUMERIC = 0x10,
  T_LONG_BINARY = 0x11,
  T_COMPLEX = 0x12,
};

struct ColumnDef {
  std::string name;  // UTF-8
  int type = 0;
  int number = 0;       // place in the null mask (the stored column number)
  int var_index = 0;    // place among the variable-length columns
  int row_number = 0;   // the stored "row column number"
  int size = 0;         // stored size in bytes (0 for booleans)
  int precision = 0;    // decimal (T_NUMERIC) only: 0 for every other type
  int scale = 0;
  int flags = 0;
  int ext_flags = 0;     // Jet 4 and later: 0x01 compressed text, 0xC0 calculated
  int fixed_offset = 0;  // fixed-length columns: offset after the column count

  bool fixed() const { return flags & 0x01; }
  bool long_auto() const { return flags & 0x04; }
  bool guid_auto() const { return flags & 0x40; }
  // A memo holding hyperlinks (display text#address#sub-address#tip).
  bool hyperlink() const { return type == T_MEMO && (flags & 0x80); }
  // The value is computed by Access from the column's Expression property
  // and stored with a header (calculated.hpp).
  bool calculated() const { return ext_flags & 0xC0; }
};

struct RealIndex {
  struct Key {
    int column_number = 0;  // ColumnDef::number
    bool ascending = true;
  };
  std::vector<Key> keys;
  uint32_t first_page = 0;
  int flags = 0;  // 0x01 unique, 0x02 ignore nulls, 0x08 required
  uint32_t row_count = 0;
};

struct LogicalIndex {
  std::string name;
  int number = 0;      // as stored at offset 4 (Jet 4: the logical number; Jet 3: the real one)
  int real_index = 0;  // the real index holding the keys
  int type = 0;        // 1 primary key, 2 foreign key side, 0 other
};

struct TableDef {
  uint32_t page = 0;
  uint32_t row_count = 0;
  int var_columns = 0;
  std::vector<ColumnDef> columns;  // ordered by number, as Access lists them
  std::vector<RealIndex> real_indexes;
  std::vector<LogicalIndex> indexes;
  std::string usage_map;  // bytes of the map of the table's data pages

  // Position of the column with stored number `number`; -1 when none.
  int column_position(int number) const;
};

// Reads the definition at `page`. Throws JetError (damaged) when it is not
// a table definition or its structures run past their pages.
TableDef read_tabledef(const PageFile& file, uint32_t page);

// The concatenated bytes of a chain of definition pages (first page whole,
// the following ones after their 8-byte header), for parsers and fuzzing.
std::string tabledef_bytes(const PageFile& file, uint32_t page);

// Parses definition bytes (what tabledef_bytes gives). `usage_map` is not
// filled (it lives in another page).
TableDef parse_tabledef(std::string_view bytes, bool jet3, int code_page);

}  // namespace tarnwick::jet
