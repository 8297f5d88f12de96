#pragma once
// The diagnostic trace that follows a fatal or phase error line on the
// error stream:
//   Traceback (<context>):
//     <error type>: <message>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "tarnwick/common/console.hpp"

namespace tarnwick {

// The readable (demangled) name of an error's type.
std::string error_type_name(const std::type_info& type);

void write_trace(Console& console, std::string_view context, const std::string& type, const std::string& message);
void write_trace(Console& console, std::string_view context, const std::exception& error);

}  // namespace tarnwick
