#pragma once
// Access 97 (Jet 3) keeps no storage tree. A form, report or macro without
// code keeps its design in its own MSysObjects row (LvExtra); a form or
// report with a code module keeps its design beside the module in
// MSysModules2 (row "Form_<name>" / "Report_<name>", column Form); every
// module's VBA streams are in MSysModules2.Module, and the project's own
// streams (dir, _VBA_PROJECT) in the row named MSysDb. This reader puts
// them together into the tree the later formats give:
//
//   Jet3CodePage                     the code page of the texts (decimal)
//   Forms, Reports, Scripts          DirData and one numbered storage per
//                                    object holding its Blob (absent when the
//                                    file holds no design for it)
//   VBA/VBAProject/VBA               the streams of the MSysDb row
//   VBA/VBAProject/Jet3Modules/<m>   the _VBA_MODULE stream of module <m>
//   VBA/VBAProject/Jet3Error         why the project cannot be read, when
//                                    the file has code but no readable
//                                    MSysDb row
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

class Database;

// The tree of an Access 97 database. Throws StorageFormatError when
// MSysObjects or MSysModules2 cannot be read.
StorageNode read_jet3_storage(const Database& db);

// The rows it is put together from.
struct Jet3ObjectRow {  // MSysObjects
  long long id = 0;
  long long parent_id = 0;
  std::string name;
  int type = 0;
  std::string design;  // LvExtra
};
struct Jet3ModuleRow {  // MSysModules2
  std::string name;
  std::optional<std::string> form, module;
};
StorageNode jet3_storage_from_rows(unsigned code_page, const std::vector<Jet3ObjectRow>& objects,
                                   const std::vector<Jet3ModuleRow>& modules);

// The named streams of one MSysModules2 blob: u16 0x1269, u16 4, u32, then
// until the end entries of u8 name size, UTF-16LE name (with its NUL), u32
// data size and the data. Anything else throws StorageFormatError.
std::vector<StorageNode> parse_jet3_module_blob(std::string_view blob);

}  // namespace tarnwick::mdb
