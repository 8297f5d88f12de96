#pragma once
// Access's text form of a query definition (what SaveAsText writes for a
// query): the design of the query, section by section, from its MSysQueries
// rows, followed by its SQL.
#include <string>

#include "tarnwick/parsing/mdb/catalog.hpp"

namespace tarnwick::access {

// The text, UTF-8, lines ending with CR LF.
std::string query_text_form(const mdb::QueryInfo& query);

// Writes `text` (UTF-8) as UTF-16LE with a byte-order mark, as Access writes
// its text files. Throws OsError when the file cannot be written.
void write_utf16_file(const std::string& path, const std::string& text);

}  // namespace tarnwick::access
