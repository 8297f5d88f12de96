#pragma once
// Escaping of text placed in HTML or XML content and attribute values.
#include <string>
#include <string_view>

namespace tarnwick {

// Replaces &, <, > and " by their entities; every other byte is kept.
std::string escape_markup(std::string_view text);

}  // namespace tarnwick
