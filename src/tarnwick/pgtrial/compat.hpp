#pragma once
// The compatibility schema: Access and VBA functions that queries use, as
// SQL functions with Access's behaviour on Null and edge values (banker's
// rounding of CCur/CLng/CInt, DateSerial's carried months and days, two-digit
// years, DateDiff's boundaries, Format's en-US patterns). Names PostgreSQL
// already has are created as vba_* (vba_left, vba_format...). Created by the
// trial in the program's own schema; the list is in docs/pgtrial.md.
#include <string>
#include <vector>

namespace tarnwick::pgtrial {

// CREATE OR REPLACE FUNCTION statements, in `schema` (quoted by the caller's
// rules: the name is quoted here).
std::vector<std::string> compat_statements(const std::string& schema);

}  // namespace tarnwick::pgtrial
