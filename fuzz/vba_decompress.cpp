// Any byte string: decompressed or refused with StorageFormatError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/parsing/mdb/vba_decompress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tarnwick::mdb::vba_decompress(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tarnwick::mdb::StorageFormatError&) {
  }
  return 0;
}
