#pragma once
// Multi-valued and attachment columns (ACE): the parent row holds a key,
// the values live in a hidden table (f_<32 hex digits>_<column>) named by
// MSysComplexColumns, one row per value, whose column "_<column>" holds the
// parent's key. An attachment's FileData is wrapped: a type (0 raw, 1 zlib),
// the content's length, then a header (its length, a flag, the extension in
// UTF-16) before the file's bytes.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::mdb {

class Database;

struct ComplexColumn {
  std::string table;       // the parent table
  std::string column;      // the parent's column
  std::string flat_table;  // the hidden table of its values
  std::string key_column;  // the hidden table's column holding the parent's key
};

// Every multi-valued and attachment column of the file whose hidden table
// exists; empty for a file without MSysComplexColumns. Throws MdbError when
// the system tables cannot be read.
std::vector<ComplexColumn> complex_columns(const Database& db);

// The file inside a stored attachment (FileData): false with `why` (French)
// when the wrapper is damaged (lengths beyond the data, unknown type,
// compressed bytes that do not inflate to the stated length).
bool attachment_content(std::string_view stored, std::string& content, std::string& why);

}  // namespace tarnwick::mdb
