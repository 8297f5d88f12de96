// Any byte string as a compressed dir stream and as decompressed dir records,
// and as a whole project whose module streams are the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tarnwick/parsing/mdb/vba_decompress.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"
#include "tarnwick/parsing/mdb/vba_project.hpp"

using namespace tarnwick::mdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    parse_vba_dir(bytes);
  } catch (const StorageFormatError&) {
  }
  try {
    parse_vba_dir(vba_decompress(bytes));
  } catch (const StorageFormatError&) {
  }
  // A project tree: dir = the input; every module stream = the input too.
  StorageNode dir{"dir", true, bytes, {}};
  StorageNode module{"Module1", true, bytes, {}};
  StorageNode vba{"VBA", false, "", {dir, module}};
  StorageNode project{"VBAProject", false, "", {StorageNode{"PROJECT", true, bytes, {}}, vba}};
  StorageNode root{"ROOT", false, "", {StorageNode{"VBA", false, "", {project}}}};
  try {
    read_vba_project(root);
  } catch (const StorageFormatError&) {
  }
  return 0;
}
