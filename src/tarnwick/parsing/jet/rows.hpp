#pragma once
// Data rows: the row offset table of a data page (deleted and overflow
// flags), and one row split into its fields (null mask, fixed columns at
// their offsets, variable columns through the offset table at the row's
// end, with Jet 3's one-byte offsets and their jump table).
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/jet/tabledef.hpp"

namespace tarnwick::jet {

struct Field {
  bool null = true;       // for booleans: the value is !null
  std::string_view data;  // the stored bytes (a view into the page)
};

// Splits `row` (the bytes of one stored row) into one field per column of
// `t`, in the order of t.columns. False when the row's own structures
// contradict it (then the row cannot be read).
bool crack_row(std::string_view row, const TableDef& t, bool jet3, std::vector<Field>& out);

// Where a row of a data page lies.
struct RowSlot {
  size_t start = 0;
  size_t size = 0;
  bool deleted = false;
  bool overflow = false;  // the row holds a pointer to where it moved
};

// The row slots of a data page; slots that point outside the page are left out.
std::vector<RowSlot> page_rows(std::string_view page, bool jet3);

// Every live row of the table in page order, split into fields; `fn`
// returns false to stop. Rows that cannot be read are skipped and counted
// in the result.
struct ScanStats {
  uint64_t rows = 0;
  uint64_t skipped = 0;
};
ScanStats scan_rows(const PageFile& file, const TableDef& t,
                    const std::function<bool(const std::vector<Field>&)>& fn);

}  // namespace tarnwick::jet
