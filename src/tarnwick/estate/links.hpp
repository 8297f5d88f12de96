#pragma once
// The map of links between the files of an estate: every linked table (and
// every VBA reference to another database) resolved to the scanned database
// that holds its target, by its stored path, else by the file name, else by
// the table names; ODBC sources told by server and database, spreadsheets,
// text files and SharePoint lists kept as outside targets.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::estate {

// One item list of a connect string: the leading item without "=" (ODBC,
// Excel 12.0 Xml, Text, WSS, or empty for an Access link) and the KEY=value
// items, keys upper-cased.
struct ConnectItems {
  std::string prefix;
  std::map<std::string, std::string> items;
  std::string get(const std::string& key) const;
};
ConnectItems parse_connect(std::string_view connect);

// Path text as compared: '\' as '/', ASCII lower-cased, repeated '/' as one.
std::string path_key(std::string_view path);
// The last component of a Windows or POSIX path, lower-cased.
std::string file_name_key(std::string_view path);

struct SourceFacts {
  std::int64_t id = 0;
  std::string display_name;
  std::string path;                    // absolute path of the scanned file
  std::set<std::string> local_tables;  // normalised names
};

struct LinkedTable {
  std::int64_t source_id = 0;
  std::int64_t object_id = 0;
  std::string name;
  std::string link_type;  // linked_accdb, linked_odbc, linked_other
  std::string source_kind, connect, source_table, source_db;
};

// A reference from VBA code: a database path in a literal, or another
// database called by its name (CountryLibrary.Function); or a reference of
// the VBA project (Tools > References) to another database's project, by
// its name and the path it stores.
struct VbaReference {
  std::int64_t source_id = 0;
  std::int64_t object_id = 0;  // the module; 0 for a project reference
  std::string text;
  bool is_path = false;
  std::string project_path;  // a project reference: the referenced database's stored path
};

struct Link {
  std::int64_t source_id = 0;
  std::optional<std::int64_t> object_id;
  std::string reference;  // the linked table's name, or the referenced text
  std::optional<std::int64_t> target_source_id;
  std::string kind;  // access, odbc, excel, text, sharepoint, other, vba_reference
  std::string stored_path;
  std::string foreign_name;
  std::string server, database;            // ODBC only
  std::optional<std::string> resolved_by;  // path, file_name, tables, project_name
  std::string status;                      // resolved, stale_path, missing, external
  std::vector<std::int64_t> candidates;    // databases that could be the target when none is sure
};

// A linked table's kind from its stored properties.
std::string link_kind(const LinkedTable& t);

// Hidden tables of complex columns (f_<32 hex>_...) and system tables: a
// linked front end carries them, the back end's catalogue keeps them out.
bool is_hidden_table_name(std::string_view name);

std::vector<Link> resolve_links(const std::vector<SourceFacts>& sources, const std::vector<LinkedTable>& tables,
                                const std::vector<VbaReference>& references);

}  // namespace tarnwick::estate
