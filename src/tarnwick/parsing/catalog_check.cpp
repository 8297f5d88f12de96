#include "tarnwick/parsing/catalog_check.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "tarnwick/common/text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/jet/rows.hpp"
#include "tarnwick/parsing/mdb/compiled.hpp"

namespace tarnwick {

namespace {

// One kind as the catalogue codes it and as the extraction records it.
struct KindInfo {
  int type;
  const char* kind;
  const char* own_failure;         // the error of one object of this kind
  const char* collection_failure;  // the error of the whole collection
  const char* label;               // "Formulaire 'X' ..."
  const char* plural;              // "21 formulaires ..."
  const char* read;                // "... lus" / "... lues"
  const char* collection;          // "... n'a pas ete lu(e)"
};

constexpr KindInfo KINDS[] = {
    {mdb::OBJ_LOCAL_TABLE, "table", "tabledef_failed", "tabledefs_collection_failed", "Table", "tables", "lues",
     "la collection des definitions de tables n'a pas ete lue"},
    {mdb::OBJ_ODBC_TABLE, "table", "tabledef_failed", "tabledefs_collection_failed", "Table", "tables", "lues",
     "la collection des definitions de tables n'a pas ete lue"},
    {mdb::OBJ_LINKED_TABLE, "table", "tabledef_failed", "tabledefs_collection_failed", "Table", "tables", "lues",
     "la collection des definitions de tables n'a pas ete lue"},
    {mdb::OBJ_QUERY, "query", "query_failed", "queries_collection_failed", "Requete", "requetes", "lues",
     "la collection des requetes n'a pas ete lue"},
    {mdb::OBJ_FORM, "form", "form_failed", "forms_collection_failed", "Formulaire", "formulaires", "lus",
     "la collection des formulaires n'a pas ete lue"},
    {mdb::OBJ_REPORT, "report", "report_failed", "reports_failed", "Etat", "etats", "lus",
     "la collection des etats n'a pas ete lue"},
    {mdb::OBJ_MACRO, "macro", "macro_failed", "macros_collection_failed", "Macro", "macros", "lues",
     "la collection des macros n'a pas ete lue"},
    {mdb::OBJ_MODULE, "module", "module_failed", "vbproject_failed", "Module", "modules", "lus",
     "le projet VBA n'a pas ete lu"},
};

const KindInfo* kind_of_type(int type) {
  for (const auto& k : KINDS)
    if (k.type == type) return &k;
  return nullptr;
}

std::string key(std::string_view name) { return to_lower_utf8(name); }

// Names read, by kind (compared without regard to case, as Access does).
std::map<std::string, std::set<std::string>> read_names(const ComExtractResult& r) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& t : r.tabledefs) out["table"].insert(key(t.name));
  for (const auto& q : r.queries) out["query"].insert(key(q.name));
  for (const auto& f : r.forms) out["form"].insert(key(f.name));
  for (const auto& rep : r.reports) out["report"].insert(key(rep.name));
  for (const auto& m : r.macros) out["macro"].insert(key(m.name));
  for (const auto& m : r.modules) out["module"].insert(key(m.name));
  return out;
}

}  // namespace

std::string catalogue_format_label(int jet_version) {
  if (jet_version == 0) return "Access 97 (Jet 3)";
  if (jet_version == 1) return "Access 2000-2003 (Jet 4)";
  return "Access 2007+ (ACE)";
}

Catalogue catalogue_from_objects(const std::vector<mdb::CatalogObject>& objects, std::string format) {
  Catalogue c;
  c.format = std::move(format);
  for (const auto& o : objects) {
    const KindInfo* k = kind_of_type(o.type);
    if (!k || o.name.empty() || o.name[0] == '~' || o.name.rfind("MSys", 0) == 0 || (o.flags & mdb::SYSTEM_FLAG))
      continue;
    if (std::string_view(k->kind) == "table" && mdb::is_complex_data_table(o.name)) continue;  // DAO does not list them
    c.objects.push_back({k->kind, o.name});
  }
  return c;
}

std::vector<std::string> command_bar_expressions(std::string_view grptbcd) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < grptbcd.size(); ++i) {
    const size_t units = static_cast<unsigned char>(grptbcd[i]);
    if (units < 2 || units > (grptbcd.size() - i - 1) / 2) continue;
    const std::string_view raw = grptbcd.substr(i + 1, units * 2);
    if (raw[0] != '=' || raw[1] != 0) continue;
    bool text = true;
    for (size_t k = 0; k < raw.size() && text; k += 2)
      text = static_cast<unsigned char>(raw[k + 1]) != 0 || static_cast<unsigned char>(raw[k]) >= 0x20;
    if (!text) continue;
    std::string expr = decode_to_utf8(raw, "UTF-16LE");
    if (std::find(out.begin(), out.end(), expr) == out.end()) out.push_back(std::move(expr));
    i += raw.size();
  }
  return out;
}

// MSysDb's StartUpForm, the RibbonXml texts of USysRibbons and the actions
// of the command bars of MSysCmdbars. A file where they cannot be read keeps
// its catalogue without them.
void read_entry_points(const jet::Database& db, Catalogue& c) {
  try {
    for (const auto& row : db.catalog()) {
      if (row.name != "MSysDb") continue;
      for (const auto& block : db.properties(row))
        for (const auto& [name, value] : block.values)
          if (tarnwick::ascii_lower(name) == "startupform") {
            std::string form = tarnwick::strip(db.text(value.bytes));
            if (!form.empty()) c.startup_form = form;
          }
    }
    if (const jet::CatalogRow* ribbons = db.find_table("USysRibbons")) {
      const jet::TableDef t = db.table_def(ribbons->table_page());
      int xml = -1;
      for (size_t i = 0; i < t.columns.size(); ++i)
        if (tarnwick::ascii_lower(t.columns[i].name) == "ribbonxml") xml = int(i);
      if (xml >= 0)
        jet::scan_rows(db.file(), t, [&](const std::vector<jet::Field>& f) {
          const jet::Field& v = f[size_t(xml)];
          if (!v.null) c.ribbon_xml.push_back(db.text(db.long_value(v.data)));
          return c.ribbon_xml.size() < 1000;
        });
    }
    if (const jet::CatalogRow* bars = db.find_table("MSysCmdbars")) {
      const jet::TableDef t = db.table_def(bars->table_page());
      int blob = -1;
      for (size_t i = 0; i < t.columns.size(); ++i)
        if (tarnwick::ascii_lower(t.columns[i].name) == "grptbcd") blob = int(i);
      if (blob >= 0)
        jet::scan_rows(db.file(), t, [&](const std::vector<jet::Field>& f) {
          const jet::Field& v = f[size_t(blob)];
          if (!v.null)
            for (auto& e : command_bar_expressions(db.long_value(v.data)))
              if (std::find(c.command_bar_actions.begin(), c.command_bar_actions.end(), e) ==
                  c.command_bar_actions.end())
                c.command_bar_actions.push_back(std::move(e));
          return c.command_bar_actions.size() < 1000;
        });
    }
  } catch (const std::exception&) {
  }
}

std::optional<Catalogue> open_catalogue(access::Application& app) {
  auto* file = dynamic_cast<access::FileApplication*>(&app);
  if (!file || !file->mdb()) return std::nullopt;
  Catalogue c = catalogue_from_objects(file->objects(), catalogue_format_label(file->mdb()->jet_version()));
  c.compiled = mdb::database_is_compiled(*file->mdb());
  read_entry_points(file->mdb()->jet(), c);
  return c;
}

bool record_compiled_notice(ComExtractResult& r) {
  if (!r.catalogue || !r.catalogue->compiled) return false;
  size_t modules = 0;
  for (const auto& o : r.catalogue->objects) modules += o.kind == "module";
  r.errors.push_back({SOURCE_NOT_PRESENT,
                      "Base compilee (.mde/.accde : propriete MDE = \"T\") : le code source VBA n'est pas present "
                      "dans le fichier, seul le code compile (p-code) y est ; " +
                          std::to_string(modules) +
                          " module(s) au catalogue sans leur code (et le code des formulaires et etats). Demander la "
                          "base d'origine (.mdb/.accdb) pour auditer le code",
                      std::nullopt, std::nullopt});
  return true;
}

size_t record_objects_not_read(ComExtractResult& r) {
  if (!r.catalogue) return 0;
  const auto read = read_names(r);
  // Objects with an error of their own, and the first failure of each
  // collection.
  std::set<std::pair<std::string, std::string>> own;  // (error kind, name)
  std::map<std::string, std::string> collection_failed;
  std::optional<std::string> refused;  // the database was not opened for its password
  for (const auto& e : r.errors) {
    if (e.kind == "password_protected" && !refused) refused = e.message;
    if (e.name) own.insert({e.kind, key(*e.name)});
    collection_failed.emplace(e.kind, e.message);
  }
  std::map<std::string, size_t> in_catalogue, found;
  for (const auto& o : r.catalogue->objects) {
    ++in_catalogue[o.kind];
    auto it = read.find(o.kind);
    if (it != read.end() && it->second.count(key(o.name))) ++found[o.kind];
  }

  std::vector<ExtractError> added;
  for (const auto& o : r.catalogue->objects) {
    const KindInfo* k = nullptr;
    for (const auto& candidate : KINDS)
      if (!k && o.kind == candidate.kind) k = &candidate;
    if (!k) continue;
    auto it = read.find(o.kind);
    if ((it != read.end() && it->second.count(key(o.name))) || own.count({k->own_failure, key(o.name)})) continue;
    std::string cause;
    if (refused) {
      cause = "la base n'a pas ete ouverte, elle est protegee par un mot de passe (" + *refused + ")";
    } else if (auto failed = collection_failed.find(k->collection_failure); failed != collection_failed.end()) {
      cause = std::string(k->collection) + " (" + failed->second + ")";
    } else {
      cause = std::to_string(found[o.kind]) + " " + k->plural + " " + k->read + " sur " + std::to_string(in_catalogue[o.kind]) +
              " au catalogue, sans erreur de lecture : " +
              (found[o.kind] == 0 ? std::string("le stockage de ces objets n'est pas lu pour le format ")
                                  : std::string("objet absent du stockage lu, format ")) +
              r.catalogue->format;
    }
    added.push_back({OBJECT_NOT_READ,
                     std::string(k->label) + " '" + o.name + "' du catalogue (MSysObjects) non " +
                         (std::string_view(k->read) == "lues" ? "lue" : "lu") + " : " + cause, o.name,
                     std::nullopt});
  }
  r.errors.insert(r.errors.end(), added.begin(), added.end());
  return added.size();
}

}  // namespace tarnwick
