// Any byte string as an Access 97 form or report design, Access 97 macro
// rows and a MSysModules2 blob (its dir stream decompressed and read).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/parsing/mdb/form_design_jet3.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "tarnwick/parsing/mdb/storage_jet3.hpp"
#include "tarnwick/parsing/mdb/vba_decompress.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"

using namespace tarnwick::mdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    parse_form_design_jet3(bytes, 1252);
  } catch (const StorageFormatError&) {
  }
  try {
    macro_save_as_text(parse_macro_rows_jet3(bytes, 1252));
  } catch (const StorageFormatError&) {
  }
  try {
    for (const StorageNode& s : parse_jet3_module_blob(bytes)) {
      if (s.name != "dir") continue;
      try {
        parse_vba_dir(vba_decompress(s.data));
      } catch (const StorageFormatError&) {
      }
    }
  } catch (const StorageFormatError&) {
  }
  return 0;
}
