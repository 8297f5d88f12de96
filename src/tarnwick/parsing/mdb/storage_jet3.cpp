#include "tarnwick/parsing/mdb/storage_jet3.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"

namespace tarnwick::mdb {

namespace {

constexpr unsigned MODULE_BLOB_MAGIC = 0x1269;
constexpr unsigned MODULE_BLOB_VERSION = 4;
constexpr int CONTAINER_TYPE = 3;      // MSysObjects.Type of Forms, Reports, Scripts, Modules
constexpr size_t MAX_DIR_NAME = 125;   // UTF-16 units a DirData record can hold
constexpr const char* PROJECT_ROW = "MSysDb";

uint32_t le(std::string_view b, size_t pos, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

long long as_integer(const std::optional<std::string>& v) {
  if (!v || (v->size() != 2 && v->size() != 4)) return 0;
  const uint32_t x = le(*v, 0, v->size());
  return v->size() == 2 ? static_cast<int16_t>(x) : static_cast<int32_t>(x);
}

StorageNode stream(std::string name, std::string data) {
  StorageNode n;
  n.name = std::move(name);
  n.is_stream = true;
  n.data = std::move(data);
  return n;
}

StorageNode storage(std::string name) {
  StorageNode n;
  n.name = std::move(name);
  return n;
}

// One DirData record: u8 kind, u8 length, UTF-16LE name, u32 storage number.
void append_dir_record(std::string& dir, const std::string& name, uint32_t number) {
  std::u16string u = utf8_to_utf16(name);
  if (u.size() > MAX_DIR_NAME) u.resize(MAX_DIR_NAME);
  dir.push_back('\0');
  dir.push_back(static_cast<char>(2 * u.size() + 4));
  for (const char16_t c : u) {
    dir.push_back(static_cast<char>(c & 0xFF));
    dir.push_back(static_cast<char>(c >> 8));
  }
  for (int i = 0; i < 4; ++i) dir.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

struct ObjectRow {
  std::string name;
  std::string design;  // LvExtra
};

}  // namespace

std::vector<StorageNode> parse_jet3_module_blob(std::string_view b) {
  if (b.size() < 8 || le(b, 0, 2) != MODULE_BLOB_MAGIC || le(b, 2, 2) != MODULE_BLOB_VERSION)
    throw StorageFormatError("module Access 97 illisible (en-tete inconnu)");
  std::vector<StorageNode> out;
  size_t pos = 8;
  while (pos < b.size()) {
    const size_t name_size = static_cast<unsigned char>(b[pos]);
    if (name_size < 2 || (name_size & 1) || b.size() - pos - 1 < name_size + 4)
      throw StorageFormatError("module Access 97 illisible (nom de flux tronque)");
    std::string_view name = b.substr(pos + 1, name_size - 2);  // without its NUL
    pos += 1 + name_size;
    const uint32_t size = le(b, pos, 4);
    pos += 4;
    if (size > b.size() - pos) throw StorageFormatError("module Access 97 illisible (flux tronque)");
    out.push_back(stream(decode_to_utf8(name, "UTF-16LE"), std::string(b.substr(pos, size))));
    pos += size;
  }
  return out;
}

StorageNode read_jet3_storage(const Database& db) {
  StorageNode root = storage("MSysAccessStorage_ROOT");
  const unsigned code_page = db.jet().header().code_page ? db.jet().header().code_page : 1252;
  root.children.push_back(stream(std::string(JET3_CODE_PAGE_STREAM), std::to_string(code_page)));

  // Objects by container id, in the order MSysObjects keeps them.
  std::map<std::string, long long> containers;
  std::map<long long, std::vector<ObjectRow>> by_parent;
  for (auto& row : storage_read_rows(db, "MSysObjects", {"Id", "ParentId", "Name", "Type", "LvExtra"})) {
    const long long id = as_integer(row[0]), parent = as_integer(row[1]), type = as_integer(row[3]);
    std::string name = row[2].value_or("");
    if (type == CONTAINER_TYPE) containers.emplace(name, id);
    if (name.empty() || name[0] == '~') continue;  // temporary objects are not listed by Access
    by_parent[parent].push_back({std::move(name), row[4].value_or("")});
  }

  // MSysModules2: designs of objects with a code module, and the code.
  std::map<std::string, std::string> module_designs;  // lower-cased "Form_x" -> design
  std::optional<std::string> project_blob;
  std::vector<std::pair<std::string, std::string>> module_blobs;  // row name, Module
  if (storage_has_table(db, "MSysModules2")) {
    for (auto& row : storage_read_rows(db, "MSysModules2", {"Name", "Form", "Module"})) {
      const std::string name = row[0].value_or("");
      if (name == PROJECT_ROW) {
        project_blob = row[2].value_or("");
        continue;
      }
      if (row[1]) module_designs[to_lower_utf8(name)] = *row[1];
      if (row[2]) module_blobs.emplace_back(name, *row[2]);
    }
  }

  struct Container {
    const char* name;
    const char* module_prefix;  // "" when the objects have no code module
  };
  for (const Container c : {Container{"Forms", "Form_"}, Container{"Reports", "Report_"}, Container{"Scripts", ""}}) {
    StorageNode node = storage(c.name);
    std::string dir(4, '\0');
    auto it = containers.find(c.name);
    const std::vector<ObjectRow>* objects = nullptr;
    if (it != containers.end())
      if (auto o = by_parent.find(it->second); o != by_parent.end()) objects = &o->second;
    uint32_t number = 0;
    for (const ObjectRow& o : objects ? *objects : std::vector<ObjectRow>{}) {
      StorageNode obj = storage(std::to_string(number));
      const std::string* design = nullptr;
      if (*c.module_prefix)
        if (auto d = module_designs.find(to_lower_utf8(c.module_prefix + o.name)); d != module_designs.end())
          design = &d->second;
      if (!design && !o.design.empty()) design = &o.design;
      if (design) obj.children.push_back(stream("Blob", *design));
      append_dir_record(dir, o.name, number);
      node.children.push_back(std::move(obj));
      ++number;
    }
    node.children.push_back(stream("DirData", std::move(dir)));
    root.children.push_back(std::move(node));
  }

  // The VBA project. A project row whose streams cannot be read leaves the
  // project without its dir stream, which its reader reports.
  if (project_blob || !module_blobs.empty()) {
    StorageNode vba_root = storage("VBA");
    StorageNode project = storage("VBAProject");
    StorageNode vba = storage("VBA");
    if (project_blob) {
      try {
        vba.children = parse_jet3_module_blob(*project_blob);
      } catch (const StorageFormatError&) {
        vba.children.clear();
      }
    }
    StorageNode modules = storage("Jet3Modules");
    for (auto& [name, blob] : module_blobs) {
      try {
        for (StorageNode& s : parse_jet3_module_blob(blob))
          if (s.name == "_VBA_MODULE") {
            s.name = name;
            modules.children.push_back(std::move(s));
            break;
          }
      } catch (const StorageFormatError&) {
        // No stream for this module: its reader reports it.
      }
    }
    project.children.push_back(std::move(vba));
    project.children.push_back(std::move(modules));
    vba_root.children.push_back(std::move(project));
    root.children.push_back(std::move(vba_root));
  }
  return root;
}

}  // namespace tarnwick::mdb
