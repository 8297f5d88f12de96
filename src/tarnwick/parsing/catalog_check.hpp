#pragma once
// Holds what the object extraction read against the database's own
// catalogue (MSysObjects), kind by kind: every catalogue object of a kind the
// scan extracts is either read or recorded as an error, never silently
// missing.
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/parsing/access/automation.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

inline constexpr const char* OBJECT_NOT_READ = "object_not_read";
// The file is a workgroup information file, not a database (the source's
// status is then SOURCE_WORKGROUP).
inline constexpr const char* WORKGROUP_FILE = "workgroup_file";
inline constexpr const char* SOURCE_WORKGROUP = "workgroup";
inline constexpr const char* SOURCE_NOT_PRESENT = "source_not_present";

// "Access 97 (Jet 3)", "Access 2000-2003 (Jet 4)", "Access 2007+ (ACE)".
std::string catalogue_format_label(int jet_version);

// The tables (local and linked), queries, forms, reports, macros and modules
// of MSysObjects rows, in stored order; system objects ("MSys" names, the
// system flag), "~" temporaries and the hidden tables of multi-value columns
// left out, as the extraction leaves them out.
Catalogue catalogue_from_objects(const std::vector<mdb::CatalogObject>& objects, std::string format);

// The expressions (text starting with '=') held by a command bar's Grptbcd
// value of MSysCmdbars, in order, each once: a string there is a count of
// UTF-16 code units in one byte, then the units. A count running past the
// end or units below U+0020 are no string.
std::vector<std::string> command_bar_expressions(std::string_view grptbcd);

// The catalogue of the database open in `app` when its backend reads the
// file itself; nullopt for the other backends. Throws on an unreadable
// catalogue.
std::optional<Catalogue> open_catalogue(access::Application& app);

// Appends one "object_not_read" error (name, French cause) for each
// catalogue object that `r` neither holds nor has an error of its own for.
// Nothing when `r` has no catalogue. Gives the number of errors added.
size_t record_objects_not_read(ComExtractResult& r);

// A compiled file (.mde/.accde) keeps no VBA source: one SOURCE_NOT_PRESENT
// error for the project says so, with the number of modules it lists.
// Nothing for other files. Gives whether it was added.
bool record_compiled_notice(ComExtractResult& r);

}  // namespace tarnwick
