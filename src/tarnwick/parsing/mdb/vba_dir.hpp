#pragma once
// The records of a VBA project's decompressed `dir` stream: the project's
// code page and name, its references (type libraries, other VBA projects,
// ActiveX controls), and for each module its name, stream name, source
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

// One reference of the project, as the VBA editor's References dialog lists
// it. The library id of a type library or control is
// `*\G{guid}#major.minor#lcid#path#description`; that of another project
// `*\<A-D><path>` (A and C: a Windows path).
struct VbaDirReference {
  std::string name;          // UTF-8 (from the Unicode record when present)
  std::string kind;          // registered, project, control
  std::string libid;         // registered: Libid; project: LibidAbsolute; control: LibidTwiddled
  std::string libid_extended;  // control: LibidExtended (the control's own type library)
  std::string relative_libid;  // project: LibidRelative
  std::string path;          // the file the library id names (a project: the other database)
  unsigned major = 0;        // project: MajorVersion
  unsigned minor = 0;        // project: MinorVersion
};

// The file a library id names: the fourth `#` field of a type library's,
// the path after `*\<A-D>` of a project's; empty when it names none.
std::string vba_libid_path(std::string_view libid);

struct VbaDirInfo {
  unsigned code_page = 1252;
  std::string project_name;
  unsigned declared_module_count = 0;
  std::vector<VbaDirReference> references;
  std::vector<VbaDirModule> modules;
};

// ICU name of a Windows code page ("windows-1252", "UTF-8", ...).
std::string vba_charset(unsigned code_page);

// Parses decompressed dir bytes. A truncated record, a module record outside
// a module, a missing end record or a module count that disagrees with the
// modules listed throws StorageFormatError. A reference record whose inner
// sizes overrun it keeps its name and kind, without the fields it cannot hold.
VbaDirInfo parse_vba_dir(std::string_view dir);

}  // namespace tarnwick::mdb
