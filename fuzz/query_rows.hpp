#pragma once
// The byte form of a query's MSysQueries rows that the query fuzz target
// reads and the seed writer produces: rows separated by 0x1E, the fields of
// a row by 0x1F: attribute, flag (empty when null), name1, name2,
// expression. A row's order is its position; missing fields are empty.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/query_sql.hpp"

namespace fuzz {

inline constexpr char ROW_SEP = '\x1e';
inline constexpr char FIELD_SEP = '\x1f';

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

inline long long to_number(std::string_view s) {
  const std::string text(s.substr(0, 20));
  return std::strtoll(text.c_str(), nullptr, 10);
}

inline std::vector<tarnwick::mdb::QueryRow> decode_rows(std::string_view bytes) {
  std::vector<tarnwick::mdb::QueryRow> rows;
  uint32_t order = 0;
  for (std::string_view line : split(bytes, ROW_SEP)) {
    const auto f = split(line, FIELD_SEP);
    tarnwick::mdb::QueryRow r;
    r.attribute = static_cast<int>(to_number(f[0]));
    r.order = order++;
    if (f.size() > 1 && !f[1].empty()) r.flag = to_number(f[1]);
    if (f.size() > 2) r.name1 = f[2];
    if (f.size() > 3) r.name2 = f[3];
    if (f.size() > 4) r.expression = f[4];
    rows.push_back(std::move(r));
  }
  return rows;
}

inline std::string encode_rows(const std::vector<tarnwick::mdb::QueryRow>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i) out += ROW_SEP;
    out += std::to_string(r.attribute) + FIELD_SEP + (r.flag ? std::to_string(*r.flag) : "") + FIELD_SEP +
           r.name1 + FIELD_SEP + r.name2 + FIELD_SEP + r.expression;
  }
  return out;
}

}  // namespace fuzz
