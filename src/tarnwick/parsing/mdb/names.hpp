#pragma once
// Name comparison as Access does it.
#include <string_view>

namespace tarnwick::mdb {

// ASCII case-insensitive equality (Access names compare that way).
bool iequals(std::string_view a, std::string_view b);

}  // namespace tarnwick::mdb
