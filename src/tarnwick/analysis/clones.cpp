// Clone schemas: pairs of tables whose lower-cased column-name sets overlap
// by at least `threshold` of the larger set.
//
// Instead of comparing every pair, tables are visited by ascending column
// count and matched through an inverted index over a prefix of their names
// (names ordered rarest first): two sets that share at least k names share a
// name within their first (size - k + 1) names. A pair can only reach the
// threshold when the smaller count divided by the larger one does too, so
// the size test also bounds the candidates. Every candidate is then measured
// exactly as the plain pairwise comparison would.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

namespace {

struct TableCols {
  std::int64_t id;
  std::string name;
  std::string source;
  std::int64_t source_id;
  std::vector<std::int32_t> names;  // interned ids, sorted by rank (rarest first)
};

std::string lower_name(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return to_lower_utf8(s);
  return tarnwick::ascii_lower(s);
}

// Smallest overlap k with k / n >= threshold in floating point; n + 1 when none.
size_t min_overlap(size_t n, double threshold) {
  for (size_t k = 0; k <= n; ++k)
    if (static_cast<double>(k) / static_cast<double>(n) >= threshold) return k;
  return n + 1;
}

}  // namespace

std::vector<Finding> detect_clone_schemas(sql::Db& db, double threshold, int min_columns) {
  std::vector<TableCols> tables;
  std::vector<std::string> interned;
  std::unordered_map<std::string, std::int32_t> ids;
  {
    auto st = db.prepare(
        "SELECT t.id, t.name, c.name, COALESCE(s.display_name, ''), t.source_id FROM objects c "
        "JOIN objects t ON t.id = c.parent_id LEFT JOIN sources s ON s.id = t.source_id "
        "WHERE c.kind = 'column' ORDER BY t.id, c.id");
    while (st.step()) {
      std::int64_t tid = st.int64(0);
      if (tables.empty() || tables.back().id != tid)
        tables.push_back(TableCols{tid, st.text(1), st.text(3), st.int64(4), {}});
      auto [it, fresh] = ids.emplace(lower_name(st.text(2)), static_cast<std::int32_t>(interned.size()));
      if (fresh) interned.push_back(it->first);
      tables.back().names.push_back(it->second);
    }
  }
  for (auto& t : tables) {
    std::sort(t.names.begin(), t.names.end());
    t.names.erase(std::unique(t.names.begin(), t.names.end()), t.names.end());
  }
  std::erase_if(tables, [&](const TableCols& t) { return t.names.size() < static_cast<size_t>(std::max(min_columns, 0)); });
  if (tables.size() < 2) return {};

  // Rank names rarest first, and rewrite every set in rank order.
  std::vector<std::int32_t> freq(interned.size(), 0);
  for (const auto& t : tables)
    for (auto n : t.names) ++freq[n];
  std::vector<std::int32_t> order(interned.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  std::vector<std::int32_t> rank(interned.size());
  for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::int32_t>(r);
  for (auto& t : tables) {
    for (auto& n : t.names) n = rank[n];
    std::sort(t.names.begin(), t.names.end());
  }

  std::vector<size_t> by_size(tables.size());
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](size_t a, size_t b) { return tables[a].names.size() < tables[b].names.size(); });

  struct Pair {
    size_t a, b;  // indexes into tables, a < b (ascending id)
    size_t common;
  };
  std::vector<Pair> found;
  std::vector<std::vector<size_t>> index(interned.size());
  std::vector<size_t> seen_at(tables.size(), SIZE_MAX);
  const bool prune = threshold > 0.0;
  for (size_t step = 0; step < by_size.size(); ++step) {
    size_t ai = by_size[step];
    const TableCols& a = tables[ai];
    const size_t na = a.names.size();
    size_t need = prune ? min_overlap(na, threshold) : 0;
    if (need > na) continue;  // no partner can reach the threshold
    size_t prefix = prune ? na - need + 1 : na;
    std::vector<size_t> candidates;
    if (prune) {
      for (size_t k = 0; k < prefix; ++k)
        for (size_t bi : index[a.names[k]])
          if (seen_at[bi] != ai) {
            seen_at[bi] = ai;
            candidates.push_back(bi);
          }
    } else {
      for (size_t s = 0; s < step; ++s) candidates.push_back(by_size[s]);
    }
    for (size_t bi : candidates) {
      const TableCols& b = tables[bi];
      size_t nb = b.names.size();  // nb <= na
      double small = static_cast<double>(std::min(na, nb)), large = static_cast<double>(std::max(na, nb));
      if (small / large < threshold * 0.8) continue;
      size_t common = 0;
      for (size_t i = 0, j = 0; i < na && j < nb;) {
        if (a.names[i] < b.names[j]) ++i;
        else if (a.names[i] > b.names[j]) ++j;
        else ++common, ++i, ++j;
      }
      if (static_cast<double>(common) / large >= threshold)
        found.push_back(tables[ai].id < b.id ? Pair{ai, bi, common} : Pair{bi, ai, common});
    }
    if (prune)
      for (size_t k = 0; k < prefix; ++k) index[a.names[k]].push_back(ai);
  }
  std::sort(found.begin(), found.end(),
            [&](const Pair& x, const Pair& y) { return std::pair(tables[x.a].id, tables[x.b].id) < std::pair(tables[y.a].id, tables[y.b].id); });

  std::vector<Finding> out;
  for (const Pair& p : found) {
    const TableCols& a = tables[p.a];
    const TableCols& b = tables[p.b];
    size_t na = a.names.size(), nb = b.names.size();
    double similarity = static_cast<double>(p.common) / static_cast<double>(std::max(na, nb));
    int pct = static_cast<int>(similarity * 100);
    bool intra = a.source_id == b.source_id;
    std::vector<std::string> shared;
    {
      std::vector<std::int32_t> both;
      std::set_intersection(a.names.begin(), a.names.end(), b.names.begin(), b.names.end(), std::back_inserter(both));
      for (auto r : both) shared.push_back(interned[order[r]]);
    }
    std::sort(shared.begin(), shared.end());
    std::string names;
    for (size_t i = 0; i < shared.size() && i < 10; ++i) names += (i ? ", " : "") + shared[i];
    if (shared.size() > 10) names += "...";
    std::string scope = intra ? "intra-base" : "inter-bases";
    out.push_back({"clone_schema", intra ? "warning" : "info", a.id, a.name, "table",
                   "Clone " + scope + " (" + std::to_string(pct) + "%) : " + a.name + " <-> " + b.name,
                   std::string("[") + (intra ? "INTRA-BASE" : "INTER-BASES") + "] " + std::to_string(p.common) +
                       " colonnes communes sur " + std::to_string(na) + "/" + std::to_string(nb) +
                       " colonnes. Sources : " + a.source + " / " + b.source + ". Colonnes communes : " + names,
                   std::to_string(a.id) + "," + std::to_string(b.id)});
  }
  return out;
}

}  // namespace tarnwick::analysis
