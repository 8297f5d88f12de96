#pragma once
// Schema extraction through ODBC: user tables, their columns, indexes and
// row counts, read-only, tolerant of catalog texts in odd encodings.
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

inline constexpr const char* ACE_DRIVER = "{Microsoft Access Driver (*.mdb, *.accdb)}";

// Reads one database. Problems with the database are recorded in the
// result's errors; only unexpected failures throw.
SchemaExtractResult extract_schema(const std::string& db_path);

// Same, through the named driver (braces included); lets a caller or a
// test point the extraction at another driver name.
SchemaExtractResult extract_schema_with_driver(const std::string& db_path, const std::string& driver);

// Table names that are not user tables: "MSys", "~" or "f_" prefixes.
bool _is_system(std::string_view name);

// The row-count statement for a table, or absent when the name cannot be
// put between square brackets without changing the statement (it holds
// "]" or a control character).
std::optional<std::string> _count_sql(std::string_view table);

}  // namespace tarnwick
