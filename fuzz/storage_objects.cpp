// Any byte string as a form or report design, macro rows, a container's
// DirData and a compound file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "tarnwick/parsing/mdb/storage_tree.hpp"

using namespace tarnwick::mdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    parse_form_design(bytes);
  } catch (const StorageFormatError&) {
  }
  try {
    macro_save_as_text(parse_macro_rows(bytes));
  } catch (const StorageFormatError&) {
  }
  try {
    parse_storage_dir(bytes);
  } catch (const StorageFormatError&) {
  }
  try {
    parse_compound_file(bytes);
  } catch (const StorageFormatError&) {
  }
  return 0;
}
