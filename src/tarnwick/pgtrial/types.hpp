#pragma once
// Access column types (DAO type names as the scan stores them) and their
// PostgreSQL types; the table is documented in docs/pgtrial.md.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::pgtrial {

struct TypeMapping {
  std::string pg_type;  // empty when there is no faithful type
  std::string reason;   // French, when pg_type is empty
};

// `size`: the declared size (characters for TEXT, bytes for BINARY); 0 or
// absent when none.
TypeMapping map_type(std::string_view access_type, std::optional<long long> size);

}  // namespace tarnwick::pgtrial
