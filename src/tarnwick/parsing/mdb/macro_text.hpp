#pragma once
// A macro's rows (the Blob stream of its storage) and the text form Access
// writes for it with SaveAsText.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

struct MacroRow {
  int action = 0;  // 0: no action (a comment-only row)
  int row_number = 0;
  std::optional<std::string> macro_name, condition, comment;
  std::vector<std::optional<std::string>> arguments;  // ten positions
};

struct MacroDesign {
  unsigned columns_shown = 0;
  std::vector<MacroRow> rows;
};

// Parses a macro Blob; anything off the row grammar throws StorageFormatError.
MacroDesign parse_macro_rows(std::string_view blob);

// The same rows as Access 97 keeps them (MSysObjects.LvExtra): rows from
// 0x22 on, or 0x26 when the u16 at 0x20 is 4, and texts of one byte a
// character in `code_page`, each ended by a zero byte.
MacroDesign parse_macro_rows_jet3(std::string_view blob, unsigned code_page);

// The text form: a Version/ColumnsShown header, then one Begin/End block per
// non-empty row with MacroName, Condition, Action with its Argument lines,
// and Comment. Actions are named from the action table, or from the
// macro's own XML (Access 2010+) for codes the table does not know;
// otherwise the action is written as its number.
std::string macro_save_as_text(const MacroDesign& macro);

// The text form of one object of the Scripts container; throws
// StorageFormatError when its storage or Blob is missing or unreadable. The
// rows of a tree put together from an Access 97 file are read in their
// Access 97 form.
std::string read_macro_text(const StorageNode& root, const StorageEntry& entry);

// SaveAsText's quoting of a value: backslash and double quote escaped,
// control characters as three-digit octal escapes.
std::string macro_quote(std::string_view value);

}  // namespace tarnwick::mdb
