#pragma once
// Schema extraction: user tables, their columns, indexes and row counts,
// read-only, through ODBC (tolerant of catalog texts in odd encodings) or
// directly from the file.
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

// Which reader the schema stage uses: ODBC (the driver's catalog
// functions), or the file reader of parsing/jet directly.
enum class SchemaReader { odbc, direct };

// TARNWICK_SCHEMA_READER = odbc | direct | auto (default): auto reads with
// ODBC when the named Access driver is registered and is not the mdbtools
// stand-in, directly otherwise. An unknown value counts as auto.
SchemaReader schema_reader_choice(const char* setting, bool driver_registered, bool mdbtools_driver);

// The schema read by the file reader alone: the same records as the ODBC
// path (tables as the ODBC listing gives them, columns with the Access
// driver's type names, sizes and nullability, indexes, live row counts).
SchemaExtractResult extract_schema_direct(const std::string& db_path);

// Table names that are not user tables: "MSys", "~" or "f_" prefixes.
bool _is_system(std::string_view name);

// The row-count statement for a table, or absent when the name cannot be
// put between square brackets without changing the statement (it holds
// "]" or a control character).
std::optional<std::string> _count_sql(std::string_view table);

}  // namespace tarnwick
