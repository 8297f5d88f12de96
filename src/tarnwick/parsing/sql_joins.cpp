#include "tarnwick/parsing/sql_joins.hpp"


#include <algorithm>
#include <map>
#include <tuple>

#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick {

// A name between brackets may hold spaces; a bare name may not (Access
// brackets every name with a space). Without that rule a bare table name
// swallows the words before it ("... FROM A INNER JOIN B ON A") and the
// commonest join form, ON A.x = B.y, is never recognised.
#define TW_JOIN_NAME "[A-Za-z0-9_ éèàçêëîïôöûü'-]+"
#define TW_BARE_NAME "[A-Za-z0-9_éèàçêëîïôöûü'-]+"
#define TW_NAME(g) "(?:\\[(?P<" g ">" TW_JOIN_NAME ")\\]|\\[?(?P<" g "_bare>" TW_BARE_NAME ")\\]?)"
const char* const JOIN_ON_PATTERN =
    TW_NAME("t1")
    "\\s*\\.\\s*"
    TW_NAME("c1")
    "\\s*=\\s*"
    TW_NAME("t2")
    "\\s*\\.\\s*"
    TW_NAME("c2");
#undef TW_NAME
#undef TW_BARE_NAME
#undef TW_JOIN_NAME

namespace {

const Regex& join_re() {
  static const Regex re(JOIN_ON_PATTERN);
  return re;
}

// Splits at every run of white space and joins the pieces with one space.
std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = utf8_next(text, i);
    if (is_space_cp(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string trim_spaces(std::string_view v) {
  size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = v.find_last_not_of(' ');
  return std::string(v.substr(b, e - b + 1));
}

}  // namespace

std::vector<JoinPair> extract_joins_from_sql(std::string_view sql) {
  std::vector<JoinPair> pairs;
  if (sql.empty()) return pairs;
  // Damaged texts are matched with their undecodable bytes replaced (U+FFFD
  // is outside the name class), rather than refused by the engine.
  std::string repaired;
  if (!is_valid_utf8(sql)) {
    repaired = decode_to_utf8(sql, "UTF-8");
    sql = repaired;
  }
  const std::string text = collapse_space(sql);
  for (const auto& m : join_re().find_all(text)) {
    auto name = [&](const std::string& g) {
      auto bracketed = m.group(g);
      return trim_spaces(bracketed ? *bracketed : m.str(g + "_bare"));
    };
    pairs.push_back({name("t1"), name("c1"), name("t2"), name("c2")});
  }
  return pairs;
}

std::vector<ImplicitRelation> reconstruct_relations(const std::vector<QueryEntry>& queries,
                                                    const std::set<std::string>& known_tables) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<ImplicitRelation> relations;
  std::map<Key, size_t> index;  // key -> position in `relations`
  for (const auto& q : queries) {
    // The test is made on the stored text: a JOIN next to a line break only
    // does not count.
    if (to_upper_utf8(q.sql).find(" JOIN ") == std::string::npos) continue;
    const std::string origin = q.name.empty() ? "?" : q.name;
    for (auto& p : extract_joins_from_sql(q.sql)) {
      if (!known_tables.count(p.t1) || !known_tables.count(p.t2)) continue;
      Key key{to_lower_utf8(p.t1), to_lower_utf8(p.c1), to_lower_utf8(p.t2), to_lower_utf8(p.c2)};
      auto it = index.find(key);
      if (it != index.end()) {
        auto& r = relations[it->second];
        r.occurrences += 1;
        r.origin_queries.push_back(origin);
        continue;
      }
      index.emplace(std::move(key), relations.size());
      relations.push_back({std::move(p.t1), std::move(p.c1), std::move(p.t2), std::move(p.c2), 0.8, 1, {origin}});
    }
  }
  // Computed in hundredths so two occurrences give exactly 0.85 (not
  // 0.8500000000000001).
  for (auto& r : relations)
    r.confidence = static_cast<double>(std::min<long long>(95, 80 + 5 * (r.occurrences - 1))) / 100.0;
  return relations;
}

}  // namespace tarnwick
