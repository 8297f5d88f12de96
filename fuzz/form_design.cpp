// Any byte string as a form or report design, over seeds holding only the
// designs of the fixtures: both grammars (compact, Access 2000-2003; wide,
// 2007 and later) and the header variants seen (0x13/0x13, 0x14/0x14,
// 0x15/0x14), so mutations stay close to what each grammar accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/parsing/mdb/form_design.hpp"

using namespace tarnwick::mdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const FormDesign d = parse_form_design(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)d;
  } catch (const StorageFormatError&) {
  }
  return 0;
}
