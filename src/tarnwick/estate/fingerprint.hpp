#pragma once
// Fingerprints of a database's objects, the ground on which databases are
// grouped into application families. Each object's fingerprint is a 64-bit
// hash of a normalised text of what the object is (a table's columns and
// their types, a query's SQL, a form's record source and controls, a
// module's code without comments and blank lines), prefixed by its kind and
// name, so that two databases share a fingerprint exactly when they hold the
// same object with the same definition.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/lineage/vba_lines.hpp"

namespace tarnwick::estate {

struct ObjectPrint {
  std::string kind;   // table, linked_table, query, form, report, module, macro
  std::string name;   // the normalised name (objects.normalized_name)
  std::uint64_t hash = 0;
};

struct DatabasePrint {
  std::int64_t source_id = 0;
  std::vector<ObjectPrint> objects;  // sorted by hash, no two with the same hash
};

// 64-bit FNV-1a: stable across builds and systems.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed = 14695981039346656037ull);

// Normalised texts, one per kind of definition.
// SQL and macro text: white space runs as one space, trimmed, lower-cased
// outside string literals, a final ';' dropped.
std::string normalise_sql(std::string_view sql);
// VBA code: the code of each logical line (comments out, white space runs
// as one space, lower-cased) with its literals as written; blank lines and
// the Option statements every module starts with are left out. Empty when
// the module holds nothing else.
std::string normalise_vba(std::string_view code);
// The same, handing each logical line to `each_line` on the way (one pass
// over the code for callers that read more of it).
std::string normalise_vba(std::string_view code, const std::function<void(const lineage::VbaLine&)>& each_line);

// The print of one object; nullopt for an object that says nothing of the
// application (a module with only Option lines, a table without columns).
// `definition` is the kind's normalised definition text.
std::optional<ObjectPrint> make_print(std::string_view kind, std::string_view normalized_name, std::string_view definition);

// Sorts a database's prints by hash and drops repeats.
void finish(DatabasePrint& db);

}  // namespace tarnwick::estate
