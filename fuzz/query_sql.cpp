// Any byte string as the MSysQueries rows of one query (see query_rows.hpp):
// the SQL rebuild never fails on rows, however odd.
#include <cstddef>
#include <cstdint>

#include "query_rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarnwick::mdb::rebuild_query_sql(fuzz::decode_rows(bytes));
  for (const auto& row : fuzz::decode_rows(bytes)) tarnwick::mdb::sql_name(row.name1);
  return 0;
}
