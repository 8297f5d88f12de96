#pragma once
// The records of a VBA project's decompressed `dir` stream: the project's
// code page and name, and for each module its name, stream name, source
// offset and kind.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

struct VbaDirModule {
  std::string name;         // UTF-8 (from the Unicode record when present)
  std::string stream_name;  // UTF-8
  unsigned text_offset = 0; // where the compressed source starts in the stream
  bool procedural = true;   // false: document or class module
};

struct VbaDirInfo {
  unsigned code_page = 1252;
  std::string project_name;
  unsigned declared_module_count = 0;
  std::vector<VbaDirModule> modules;
};

// ICU name of a Windows code page ("windows-1252", "UTF-8", ...).
std::string vba_charset(unsigned code_page);

// Parses decompressed dir bytes. A truncated record, a module record outside
// a module, a missing end record or a module count that disagrees with the
// modules listed throws StorageFormatError.
VbaDirInfo parse_vba_dir(std::string_view dir);

}  // namespace tarnwick::mdb
