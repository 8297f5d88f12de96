/*
 * Builds a StorageNode tree for an Access 97 database out of plain table rows. read_jet3_storage
 * turns raw column bytes into row structs and hands them to jet3_storage_from_rows, which needs no
 * database and does the assembly. That step first indexes objects by parent and designs by module
 * name, then writes the object containers, then the VBA part, whose blobs go through
 * parse_jet3_module_blob. The indexes hold pointers into the caller's rows, so the rows must not
 * move until the tree is built.
 */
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

// Little-endian read of n bytes, at most 4, from the highest down: 69 12 gives 0x12, then 0x1269.
// It checks no bounds, so the caller must have made sure that pos + n fits.
uint32_t le(std::string_view b, size_t pos, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

// Two and four byte values are sign-extended, so FF FF is -1; an absent value or another size
// counts as 0.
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
  // The length byte counts the name and the four number bytes: 125 units give 2 * 125 + 4 = 254,
  // while 126 would give 256 and wrap to 0.
  if (u.size() > MAX_DIR_NAME) u.resize(MAX_DIR_NAME);
  dir.push_back('\0');
  dir.push_back(static_cast<char>(2 * u.size() + 4));
  for (const char16_t c : u) {
    dir.push_back(static_cast<char>(c & 0xFF));
    dir.push_back(static_cast<char>(c >> 8));
  }
  for (int i = 0; i < 4; ++i) dir.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<StorageNode> parse_jet3_module_blob(std::string_view b) {
  if (b.size() < 8 || le(b, 0, 2) != MODULE_BLOB_MAGIC || le(b, 2, 2) != MODULE_BLOB_VERSION)
    throw StorageFormatError("module Access 97 illisible (en-tete inconnu)");
  std::vector<StorageNode> out;
  size_t pos = 8;
  while (pos < b.size()) {
    const size_t name_size = static_cast<unsigned char>(b[pos]);
    // The size includes the two-byte NUL, hence at least 2 and even. Asking for four bytes more
    // keeps the read of the data size below inside the blob. "dir" is stored with size 8, of which
    // 6 bytes are the name.
    if (name_size < 2 || (name_size & 1) || b.size() - pos - 1 < name_size + 4)
      throw StorageFormatError("module Access 97 illisible (nom de flux tronque)");
    std::string_view name = b.substr(pos + 1, name_size - 2);  // without its NUL
    pos += 1 + name_size;
    const uint32_t size = le(b, pos, 4);
    pos += 4;
    // Compared with what is left, not as pos + size, so a huge size cannot overflow the sum.
    if (size > b.size() - pos) throw StorageFormatError("module Access 97 illisible (flux tronque)");
    out.push_back(stream(decode_to_utf8(name, "UTF-16LE"), std::string(b.substr(pos, size))));
    pos += size;
  }
  return out;
}

StorageNode read_jet3_storage(const Database& db) {
  // A header without a code page falls back to 1252.
  const unsigned code_page = db.jet().header().code_page ? db.jet().header().code_page : 1252;
  std::vector<Jet3ObjectRow> objects;
  for (auto& row : storage_read_rows(db, "MSysObjects", {"Id", "ParentId", "Name", "Type", "LvExtra"}))
    objects.push_back({as_integer(row[0]), as_integer(row[1]), row[2].value_or(""), static_cast<int>(as_integer(row[3])),
                       row[4].value_or("")});
  std::vector<Jet3ModuleRow> modules;
  if (storage_has_table(db, "MSysModules2"))
    for (auto& row : storage_read_rows(db, "MSysModules2", {"Name", "Form", "Module"}))
      modules.push_back({row[0].value_or(""), std::move(row[1]), std::move(row[2])});
  return jet3_storage_from_rows(code_page, objects, modules);
}

StorageNode jet3_storage_from_rows(unsigned code_page, const std::vector<Jet3ObjectRow>& objects,
                                   const std::vector<Jet3ModuleRow>& modules) {
  StorageNode root = storage("MSysAccessStorage_ROOT");
  root.children.push_back(stream(std::string(JET3_CODE_PAGE_STREAM), std::to_string(code_page)));

  // Objects by container id, in the order MSysObjects keeps them.
  std::map<std::string, long long> containers;
  std::map<long long, std::vector<const Jet3ObjectRow*>> by_parent;
  for (const Jet3ObjectRow& o : objects) {
    // Done before the name filter below; with two containers of one name the first is kept.
    if (o.type == CONTAINER_TYPE) containers.emplace(o.name, o.id);
    if (o.name.empty() || o.name[0] == '~') continue;  // temporary objects are not listed by Access
    by_parent[o.parent_id].push_back(&o);
  }
  // An unknown container and one without objects both give an empty list.
  auto children_of = [&](const char* container) {
    std::vector<const Jet3ObjectRow*> none;
    auto it = containers.find(container);
    if (it == containers.end()) return none;
    auto o = by_parent.find(it->second);
    return o == by_parent.end() ? none : o->second;
  };

  // MSysModules2: designs of objects with a code module, and the code.
  std::map<std::string, const std::string*> module_designs;  // lower-cased "Form_x" -> design
  const std::string* project_blob = nullptr;
  std::vector<const Jet3ModuleRow*> code_rows;
  for (const Jet3ModuleRow& m : modules) {
    // The project row gives only its blob, never a design or a module. A blob that is present but
    // empty still counts, and fails later in the parser.
    if (m.name == PROJECT_ROW) {
      if (m.module) project_blob = &*m.module;
      continue;
    }
    if (m.form && !m.form->empty()) module_designs[to_lower_utf8(m.name)] = &*m.form;
    if (m.module && !m.module->empty()) code_rows.push_back(&m);
  }

  struct Container {
    const char* name;
    const char* module_prefix;  // "" when the objects have no code module
  };
  for (const Container c : {Container{"Forms", "Form_"}, Container{"Reports", "Report_"}, Container{"Scripts", ""}}) {
    StorageNode node = storage(c.name);
    // Four leading bytes that parse_storage_dir skips; a container without objects keeps just
    // these and reads back as an empty list.
    std::string dir(4, '\0');
    // Names the object's storage and goes into its DirData record; the two must agree, since
    // readers find the storage by the recorded number. It advances for objects without a design
    // too: the third object is "2" whether or not the second has a Blob.
    uint32_t number = 0;
    for (const Jet3ObjectRow* o : children_of(c.name)) {
      StorageNode obj = storage(std::to_string(number));
      const std::string* design = nullptr;
      // The design beside the code module wins over the object's own row. For a form Orders the
      // key is "form_orders".
      if (*c.module_prefix)
        if (auto d = module_designs.find(to_lower_utf8(c.module_prefix + o->name)); d != module_designs.end())
          design = d->second;
      if (!design && !o->design.empty()) design = &o->design;
      if (design) obj.children.push_back(stream("Blob", *design));
      append_dir_record(dir, o->name, number);
      node.children.push_back(std::move(obj));
      ++number;
    }
    node.children.push_back(stream("DirData", std::move(dir)));
    root.children.push_back(std::move(node));
  }

  // The VBA project: there is code when MSysModules2 has modules or the
  // catalog lists some.
  if (!project_blob && code_rows.empty() && children_of("Modules").empty()) return root;
  StorageNode project = storage("VBAProject");
  StorageNode vba = storage("VBA");
  std::optional<std::string> error;
  if (!project_blob) {
    error = "projet VBA introuvable : pas de ligne MSysDb dans MSysModules2";
  } else {
    try {
      // Assigned only when the whole blob parses, so after a failure the VBA storage stays empty
      // and the reason goes into Jet3Error.
      vba.children = parse_jet3_module_blob(*project_blob);
    } catch (const StorageFormatError& e) {
      error = std::string("projet VBA illisible (ligne MSysDb de MSysModules2 : ") + e.what() + ")";
    }
  }
  StorageNode jet3_modules = storage("Jet3Modules");
  for (const Jet3ModuleRow* m : code_rows) {
    try {
      for (StorageNode& s : parse_jet3_module_blob(*m->module))
        if (s.name == "_VBA_MODULE") {
          // The stream takes the module's name from the table row, and the search stops at the
          // first match.
          s.name = m->name;
          jet3_modules.children.push_back(std::move(s));
          break;
        }
    } catch (const StorageFormatError&) {
      // No stream for this module: its reader reports it.
    }
  }
  project.children.push_back(std::move(vba));
  project.children.push_back(std::move(jet3_modules));
  if (error) project.children.push_back(stream("Jet3Error", *error));
  StorageNode vba_root = storage("VBA");
  vba_root.children.push_back(std::move(project));
  root.children.push_back(std::move(vba_root));
  return root;
}

}  // namespace tarnwick::mdb
