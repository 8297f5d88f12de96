/*
 * Writes an error as a two-line trace on the console's error side, with the type name demangled
 * when possible.
 */
#include "tarnwick/common/diagnostic.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tarnwick {

std::string error_type_name(const std::type_info& type) {
  int status = 0;
  // The demangler's buffer comes from malloc, hence the free deleter.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? d.get() : type.name();
}

void write_trace(Console& console, std::string_view context, const std::string& type, const std::string& message) {
  console.err("Traceback (" + std::string(context) + "):");
  console.err("  " + type + ": " + message);
}

void write_trace(Console& console, std::string_view context, const std::exception& error) {
  // std::exception is polymorphic, so typeid gives the object's own class, not the base.
  write_trace(console, context, error_type_name(typeid(error)), error.what());
}

}  // namespace tarnwick
