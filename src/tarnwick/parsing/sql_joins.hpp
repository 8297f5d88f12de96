#pragma once
// Implicit relations: foreign keys written only in the join conditions of
// queries (Table.Column = Table.Column in the ON of a join), read from the
// query's tree (sql/parser).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

// One Table.Column = Table.Column condition of a join in one SQL text, an
// alias replaced by the table it names; each part trimmed of surrounding
// spaces.
struct JoinPair {
  std::string t1, c1, t2, c2;
  bool operator==(const JoinPair&) const = default;
};

struct ImplicitRelation {
  std::string from_table, from_column, to_table, to_column;  // as first written
  double confidence = 0.8;                                   // 0.8 + 0.05 per extra occurrence, at most 0.95
  long long occurrences = 0;
  std::vector<std::string> origin_queries;  // one query name per merged match ("?" when unnamed)
};

// Every such condition of one SQL text, in text order: in the ON of every
// join, subqueries and the joined forms of UPDATE and DELETE included. A
// text that does not parse has none.
std::vector<JoinPair> extract_joins_from_sql(std::string_view sql);

// Merges the conditions of every query whose two tables are known (exact
// letter case). Direction matters; the order is the order of first
// appearance.
std::vector<ImplicitRelation> reconstruct_relations(const std::vector<QueryEntry>& queries,
                                                    const std::set<std::string>& known_tables);

}  // namespace tarnwick
