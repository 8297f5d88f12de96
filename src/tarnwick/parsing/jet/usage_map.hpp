#pragma once
// Usage maps: which pages belong to a table. Type 0 keeps the bitmap in the
// map itself (first page number, then bits); type 1 lists map pages, each
// a bitmap of (page size - 4) * 8 pages.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/jet/pages.hpp"

namespace tarnwick::jet {

// The pages the map marks, ascending, each once, only pages inside the file.
// A map page that cannot be read (outside the file, wrong type) is skipped;
// an unknown map type throws JetError (damaged).
std::vector<uint32_t> usage_map_pages(const PageFile& file, std::string_view map);

// The bytes of row `row` of page `page` as located by a pointer
// (page << 8 | row); empty view when the pointer does not lead to a row of a
// data page. `keep` holds the page alive.
std::string_view row_at(const PageFile& file, uint32_t pg_row, Page& keep);

}  // namespace tarnwick::jet
