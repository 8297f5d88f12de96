#pragma once
// Long values (memo, OLE, long binary): a 12-byte header in the row (length
// with flags, page/row pointer), the data inline after it, in one row of
// another page, or in a chain of rows whose first four bytes point to the
// next. Every pointer is checked; a chain is never followed twice through
// the same row; a broken chain gives what was read up to the break.
#include <string>
#include <string_view>

#include "tarnwick/parsing/jet/pages.hpp"

namespace tarnwick::jet {

inline constexpr size_t LONG_VALUE_HEADER = 12;

// The value's bytes, never more than its declared length nor than the
// file's size (inline values with no declared length: the bytes after the
// header).
std::string read_long_value(const PageFile& file, std::string_view field);

}  // namespace tarnwick::jet
