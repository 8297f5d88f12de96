#pragma once
// Masking of password items in Access and ODBC connect strings. The project
// file never holds a password: every PWD item's value is replaced by one
// fixed text, whatever its length, wherever a connect string is stored or
// quoted (table properties, lineage evidence).
#include <string>
#include <string_view>

namespace tarnwick::storage {

inline constexpr std::string_view PASSWORD_MASK = "***";

// Replaces the value of every item whose keyword is PWD (any case, spaces
// around the keyword allowed) with PASSWORD_MASK. A value is the text after
// "=" up to the next ";" or the end; a value in braces ({a;b}}c}, "}}" being
// an escaped brace) runs to its closing brace and then to the next ";", so a
// semicolon inside a braced password does not leave its tail in the clear.
// Everything else is kept byte for byte.
std::string mask_passwords(std::string_view connect);

}  // namespace tarnwick::storage
