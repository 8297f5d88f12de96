#pragma once
// What a scan would find in one Access file, judged quickly from its header
// and its catalogues (MSysObjects, the table definitions, the containers of
// the storage tree, the VBA project's module directory) without extracting
// anything: no ODBC, no query SQL, no form design, no module code.
#include <optional>
#include <string>

#include "tarnwick/common/json_text.hpp"

namespace tarnwick {

// The object kinds counted, in the order they are printed.
inline constexpr const char* ESTIMATE_KINDS[] = {"table", "column", "index", "query",
                                                 "module", "form", "report", "macro"};

struct CatalogEstimate {
  std::string format;                     // "Access 97", "Access 2000", "Access 2002-2003", "Access 2007+", "inconnu"
  std::optional<std::string> protection;  // why Access would ask for a password
  std::optional<std::string> damage;      // why the file cannot be read
  bool password_accepted = false;         // protected, opened with the password given (TARNWICK_ACCESS_PASSWORD)
  std::optional<std::string> workgroup;   // a workgroup information file: what it defines
  Json counts = Json::object();           // kind -> number, every kind of ESTIMATE_KINDS
};

// Never throws: a failure becomes `damage`.
CatalogEstimate estimate_catalog(const std::string& db_path);

Json to_json(const CatalogEstimate& e);
CatalogEstimate catalog_estimate_from_json(const Json& j);

}  // namespace tarnwick
