#include "tarnwick/pgtrial/types.hpp"

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::pgtrial {

TypeMapping map_type(std::string_view access_type, std::optional<long long> size) {
  const std::string t = tarnwick::ascii_lower(access_type);
  if (t == "boolean") return {"boolean", {}};
  if (t == "byte") return {"smallint", {}};  // 0..255: no unsigned byte type
  if (t == "integer") return {"smallint", {}};
  if (t == "long") return {"integer", {}};
  if (t == "bigint") return {"bigint", {}};
  if (t == "currency") return {"numeric(19,4)", {}};
  if (t == "single") return {"real", {}};
  if (t == "double") return {"double precision", {}};
  if (t == "decimal" || t == "numeric") return {"numeric", {}};
  if (t == "datetime" || t == "date") return {"timestamp(0) without time zone", {}};
  if (t == "text" || t == "char") {
    if (size && *size > 0 && *size <= 255) return {"varchar(" + std::to_string(*size) + ")", {}};
    return {"text", {}};
  }
  if (t == "memo") return {"text", {}};
  if (t == "guid") return {"uuid", {}};
  if (t == "binary" || t == "varbinary" || t == "longbinary") return {"bytea", {}};
  if (t == "dao_101") return {{}, "piece jointe (type Attachment) : pas d'equivalent, a remplacer par une table de fichiers"};
  if (t.rfind("dao_", 0) == 0)
    return {{}, "champ a valeurs multiples (" + std::string(access_type) + ") : pas d'equivalent, a remplacer par une table de liaison"};
  return {{}, "type Access inconnu : " + std::string(access_type)};
}

}  // namespace tarnwick::pgtrial
