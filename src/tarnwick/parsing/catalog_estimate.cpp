#include "tarnwick/parsing/catalog_estimate.hpp"

#include <map>
#include <set>

#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "tarnwick/parsing/mdb/vba_decompress.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"
#include "tarnwick/parsing/mdb/workgroup.hpp"
#include "tarnwick/parsing/mdb_schema_fixups.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace tarnwick {

namespace {

bool hidden_name(const std::string& name) { return name.rfind("MSys", 0) == 0 || name.rfind("~", 0) == 0; }

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Jet 4 files: Access 2000 writes AccessVersion 08.50 in the database
// properties, Access 2002 and 2003 write 09.50.
std::string jet4_format(const mdb::Database& db) {
  try {
    const mdb::TableData objects = db.read_table("MSysObjects");
    for (size_t r = 0; r < objects.rows.size(); ++r) {
      if (objects.at(r, "Name").text != "MSysDb") continue;
      const std::string& prop = objects.at(r, "LvProp").bytes;
      if (prop.find(utf16le("08.")) != std::string::npos) return "Access 2000";
      if (prop.find(utf16le("09.")) != std::string::npos) return "Access 2002-2003";
    }
  } catch (const std::exception&) {
  }
  return "Access 2000-2003";
}

std::string format_of(int jet_version) {
  if (jet_version == 0) return "Access 97";
  if (jet_version == 1) return "Access 2000-2003";
  return "Access 2007+";
}

}  // namespace

CatalogEstimate estimate_catalog(const std::string& db_path) {
  CatalogEstimate e;
  for (const char* k : ESTIMATE_KINDS) e.counts[k] = 0;
  const std::string password = access::password_setting();
  const mdb::HeaderCheck header = mdb::check_header(db_path, password);
  e.password_accepted = header.password_accepted;
  switch (header.status) {
    case mdb::HeaderStatus::ok:
      break;
    case mdb::HeaderStatus::database_password:
      e.format = format_of(header.jet_version);
      e.protection = "mot de passe de base de donnees";
      return e;
    case mdb::HeaderStatus::office_encrypted:
      e.format = format_of(header.jet_version);
      e.protection = "chiffree avec un mot de passe";
      return e;
    case mdb::HeaderStatus::missing:
      e.format = "inconnu";
      e.damage = "fichier illisible : " + header.message;
      return e;
    case mdb::HeaderStatus::workgroup:
      e.format = "groupe de travail (.mdw)";
      try {
        const mdb::Database db(db_path);
        e.workgroup = mdb::workgroup_message(db_path, mdb::read_workgroup_accounts(db));
      } catch (const std::exception& ex) {
        e.workgroup = header.message + " (comptes illisibles : " + ex.what() + ")";
      }
      return e;
    case mdb::HeaderStatus::not_access:
      e.format = "inconnu";
      e.damage = "pas une base Access reconnue : " + header.message;
      return e;
  }
  e.format = format_of(header.jet_version);
  try {
    mdb::Database db(db_path, password);
    if (header.jet_version == 1) e.format = jet4_format(db);
    const auto objects = mdb::read_objects(db);

    // Tables as the scan stores them: the Access table definitions, then
    // the local tables that only the ODBC listing gives.
    std::set<std::string> tables;
    long long columns = 0;
    for (const auto& t : mdb::read_tabledefs(db, objects)) {
      if (hidden_name(t.name) || !tables.insert(t.name).second) continue;
      std::set<std::string> names;
      for (const auto& f : t.fields)
        if (!f.name.empty()) names.insert(f.name);
      columns += static_cast<long long>(names.size());
    }
    long long indexes = 0;
    {
      MdbSchemaReader reader(db_path, password);
      for (const auto& o : objects) {
        if (o.type != mdb::OBJ_LOCAL_TABLE || (o.flags & mdb::SYSTEM_FLAG) || _is_system(o.name)) continue;
        const auto facts = reader.table(o.name);
        if (tables.insert(o.name).second && facts) columns += static_cast<long long>(facts->columns.size());
        if (!facts) continue;
        std::set<std::string> seen;
        for (const auto& ix : facts->indexes) seen.insert(ix.name + "::" + ix.column);
        indexes += static_cast<long long>(seen.size());
      }
    }
    long long queries = 0;
    for (const auto& o : objects)
      if (o.type == mdb::OBJ_QUERY && !o.name.empty() && o.name[0] != '~') ++queries;

    const mdb::StorageNode root = mdb::read_access_storage(db);
    long long modules = 0;
    if (const auto* proj = mdb::storage_find(root, "VBA/VBAProject")) {
      const auto* vba = mdb::storage_child(*proj, "VBA");
      const auto* dir = vba ? mdb::storage_child(*vba, "dir") : nullptr;
      if (!dir || !dir->is_stream) throw std::runtime_error("projet VBA sans repertoire (dir)");
      modules = static_cast<long long>(mdb::parse_vba_dir(mdb::vba_decompress(dir->data)).modules.size());
    }
    e.counts["table"] = static_cast<long long>(tables.size());
    e.counts["column"] = columns;
    e.counts["index"] = indexes;
    e.counts["query"] = queries;
    e.counts["module"] = modules;
    e.counts["form"] = static_cast<long long>(mdb::storage_container_entries(root, "Forms").size());
    e.counts["report"] = static_cast<long long>(mdb::storage_container_entries(root, "Reports").size());
    e.counts["macro"] = static_cast<long long>(mdb::storage_container_entries(root, "Scripts").size());
  } catch (const std::exception& ex) {
    for (const char* k : ESTIMATE_KINDS) e.counts[k] = 0;
    e.damage = std::string("catalogue illisible : ") + ex.what();
  }
  return e;
}

Json to_json(const CatalogEstimate& e) {
  return Json{{"format", e.format},
              {"protection", e.protection ? Json(*e.protection) : Json(nullptr)},
              {"damage", e.damage ? Json(*e.damage) : Json(nullptr)},
              {"password_accepted", e.password_accepted},
              {"workgroup", e.workgroup ? Json(*e.workgroup) : Json(nullptr)},
              {"counts", e.counts}};
}

CatalogEstimate catalog_estimate_from_json(const Json& j) {
  CatalogEstimate e;
  e.format = j.at("format").get<std::string>();
  if (!j.at("protection").is_null()) e.protection = j["protection"].get<std::string>();
  if (!j.at("damage").is_null()) e.damage = j["damage"].get<std::string>();
  e.password_accepted = j.value("password_accepted", false);
  if (j.contains("workgroup") && !j["workgroup"].is_null()) e.workgroup = j["workgroup"].get<std::string>();
  for (const char* k : ESTIMATE_KINDS) e.counts[k] = j.at("counts").at(k).get<long long>();
  return e;
}

}  // namespace tarnwick
