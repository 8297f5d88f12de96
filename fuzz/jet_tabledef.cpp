// Any bytes as a table definition (first byte: Jet 3 or not): parsed or
// refused as damaged, never a read outside the bytes, and never more
// columns or indexes than the bytes can hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/tabledef.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const auto t = tarnwick::jet::parse_tabledef(in, data[0] & 1, 1252);
    if (t.columns.size() > in.size() || t.indexes.size() > in.size()) std::abort();
  } catch (const tarnwick::jet::JetError&) {
  }
  return 0;
}
