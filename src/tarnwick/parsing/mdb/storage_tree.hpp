#pragma once
// The storage tree Access keeps its forms, reports, macros, modules and VBA
// project in: storages (folders) holding streams (byte strings). It comes
// either from the MSysAccessStorage table (ACE files, Jet 4 files written by
// later versions) or from the compound file held in MSysAccessObjects
// (Access 2000-format files); for Access 97 files it is put together from
// the rows that keep each object (storage_jet3).
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::mdb {

// A structural problem in stored Access objects (storage tree, VBA project,
// form design, macro rows). Its text is shown as the failed object's error.
struct StorageFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StorageNode {
  std::string name;       // as stored (may begin with a control byte)
  bool is_stream = false;
  std::string data;       // stream bytes
  std::vector<StorageNode> children;
};

// Name without its leading control bytes (e.g. "\x03DirData" -> "DirData").
std::string_view storage_plain_name(std::string_view name);

// Child whose plain name equals `name` without regard to ASCII case; null when none.
const StorageNode* storage_child(const StorageNode& node, std::string_view name);

// Walks a '/'-separated path of children; null when a step is missing.
const StorageNode* storage_find(const StorageNode& root, std::string_view path);

// One object of a container (Forms, Reports, Scripts, Modules): its name
// and the numbered child storage holding its design.
struct StorageEntry {
  std::string name;
  std::string storage;  // child storage name ("0", "1", ...)
};

// Parses a container's DirData stream: a u32 header, then records of u8
// kind, u8 length, UTF-16LE name (length - 4 bytes), u32 storage number.
std::vector<StorageEntry> parse_storage_dir(std::string_view dir_data);

// The objects of a container of the tree, sorted by name without regard to
// case; empty when the container or its DirData is missing.
std::vector<StorageEntry> storage_container_entries(const StorageNode& root, std::string_view container);

// Trees put together from an Access 97 file carry, at the root, a stream of
// this name holding the code page of their texts (decimal); the designs and
// macro rows in such a tree are in their Access 97 forms.
inline constexpr std::string_view JET3_CODE_PAGE_STREAM = "Jet3CodePage";

// The code page of an Access 97 tree; 0 for any other tree.
unsigned storage_jet3_code_page(const StorageNode& root);

// Builds the tree from the compound-file bytes (OLE2 / CFB).
StorageNode parse_compound_file(std::string_view bytes);

}  // namespace tarnwick::mdb
