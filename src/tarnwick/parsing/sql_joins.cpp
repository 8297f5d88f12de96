#include "tarnwick/parsing/sql_joins.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace tarnwick {

namespace {

namespace as = access_sql;

std::string trim_spaces(std::string_view v) {
  size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = v.find_last_not_of(' ');
  return std::string(v.substr(b, e - b + 1));
}

// Alias (lower-cased) -> table, for the tables of one FROM list.
using Aliases = std::map<std::string, std::string>;

void add_aliases(const as::TableExpr& t, Aliases& out) {
  if (t.kind == as::TableExpr::Kind::Join) {
    add_aliases(*t.left, out);
    add_aliases(*t.right, out);
  } else if (t.kind == as::TableExpr::Kind::Table && !t.alias.empty()) {
    out[to_lower_utf8(t.alias)] = t.name.back().text;
  }
}

struct Found {
  size_t at;
  JoinPair pair;
};

// Table.Column = Table.Column anywhere in one ON condition.
struct Conditions : as::Visitor {
  const Aliases& aliases;
  std::vector<Found>& out;
  Conditions(const Aliases& a, std::vector<Found>& o) : aliases(a), out(o) {}

  std::string table(const std::string& written) const {
    auto it = aliases.find(to_lower_utf8(written));
    return trim_spaces(it == aliases.end() ? written : it->second);
  }
  static bool column_ref(const as::Expr& e) {
    return e.kind == as::Expr::Kind::Name && e.parts.size() == 2 && e.parts[1].separator == '.';
  }
  void on_expr(const as::Expr& e) override {
    if (e.kind != as::Expr::Kind::Binary || e.text != "=" || e.negated) return;
    const as::Expr& l = *e.args[0];
    const as::Expr& r = *e.args[1];
    if (!column_ref(l) || !column_ref(r)) return;
    out.push_back({e.begin,
                   {table(l.parts[0].text), trim_spaces(l.parts[1].text), table(r.parts[0].text),
                    trim_spaces(r.parts[1].text)}});
  }
};

void joins_of(const as::TableExpr& t, const Aliases& aliases, std::vector<Found>& out) {
  if (t.kind != as::TableExpr::Kind::Join) return;
  joins_of(*t.left, aliases, out);
  joins_of(*t.right, aliases, out);
  Conditions c(aliases, out);
  as::walk(*t.on, c);
}

void joins_of_list(const std::vector<as::TableExprPtr>& from, std::vector<Found>& out) {
  Aliases aliases;
  for (const auto& t : from) add_aliases(*t, aliases);
  for (const auto& t : from) joins_of(*t, aliases, out);
}

// Every SELECT of the statement, subqueries included.
struct Selects : as::Visitor {
  std::vector<Found>& out;
  explicit Selects(std::vector<Found>& o) : out(o) {}
  void on_select(const as::Select& s) override { joins_of_list(s.from, out); }
};

}  // namespace

std::vector<JoinPair> extract_joins_from_sql(std::string_view sql) {
  std::vector<JoinPair> pairs;
  if (sql.empty()) return pairs;
  // Damaged texts are read with their undecodable bytes replaced.
  std::string repaired;
  if (!is_valid_utf8(sql)) {
    repaired = decode_to_utf8(sql, "UTF-8");
    sql = repaired;
  }
  const as::ParseResult parsed = as::parse(sql);
  if (!parsed.ok) return pairs;
  std::vector<Found> found;
  Selects selects(found);
  as::walk(parsed.statement, selects);
  joins_of_list(parsed.statement.tables, found);
  joins_of_list(parsed.statement.from, found);
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  for (auto& f : found) pairs.push_back(std::move(f.pair));
  return pairs;
}

std::vector<ImplicitRelation> reconstruct_relations(const std::vector<QueryEntry>& queries,
                                                    const std::set<std::string>& known_tables) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<ImplicitRelation> relations;
  std::map<Key, size_t> index;  // key -> position in `relations`
  for (const auto& q : queries) {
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
