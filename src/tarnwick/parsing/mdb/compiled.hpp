#pragma once
// Compiled databases (.mde, .accde): Access saves them with the database
// property MDE set to the text "T" and without the VBA source, keeping only
// the compiled code (p-code). The mark is read, not the extension.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/jet/properties.hpp"

namespace tarnwick::mdb {

class Database;

// True when the database's own properties (the unnamed block) hold MDE
// with the text "T"; `decode` turns a stored text into UTF-8.
bool properties_mark_compiled(const std::vector<jet::PropertyBlock>& blocks,
                              const std::function<std::string(std::string_view)>& decode);

// The mark in the properties of the MSysDb row of the catalogue. False when
// the row or its properties are missing.
bool database_is_compiled(const Database& db);

}  // namespace tarnwick::mdb
