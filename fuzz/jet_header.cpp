// Any bytes as the first page of a file: the header parser answers or
// refuses with its own error, and what it answers is in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto h = tarnwick::jet::parse_header(std::string_view(reinterpret_cast<const char*>(data), size));
    if (h.page_size != 2048 && h.page_size != 4096) std::abort();
  } catch (const tarnwick::jet::JetError&) {
  }
  return 0;
}
