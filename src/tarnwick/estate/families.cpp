#include "tarnwick/estate/families.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

namespace tarnwick::estate {

namespace {

struct UnionFind {
  std::vector<size_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  size_t find(size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void unite(size_t a, size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

size_t shared_count(const DatabasePrint& a, const DatabasePrint& b) {
  size_t i = 0, j = 0, n = 0;
  while (i < a.objects.size() && j < b.objects.size()) {
    if (a.objects[i].hash < b.objects[j].hash)
      ++i;
    else if (b.objects[j].hash < a.objects[i].hash)
      ++j;
    else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

}  // namespace

Similarity compare(const DatabasePrint& a, const DatabasePrint& b) {
  Similarity s;
  std::map<std::string, KindShare> kinds;
  for (const auto& o : a.objects) ++kinds[o.kind].total;
  for (const auto& o : b.objects) ++kinds[o.kind].total;
  size_t i = 0, j = 0;
  while (i < a.objects.size() && j < b.objects.size()) {
    if (a.objects[i].hash < b.objects[j].hash)
      ++i;
    else if (b.objects[j].hash < a.objects[i].hash)
      ++j;
    else {
      ++s.shared;
      auto& k = kinds[a.objects[i].kind];
      ++k.shared;
      --k.total;  // counted once for both databases
      ++i;
      ++j;
    }
  }
  s.total = a.objects.size() + b.objects.size() - s.shared;
  s.value = s.total == 0 ? 0.0 : static_cast<double>(s.shared) / static_cast<double>(s.total);
  for (auto& [kind, share] : kinds) {
    share.kind = kind;
    s.per_kind.push_back(share);
  }
  return s;
}

std::vector<std::vector<size_t>> group_families(const std::vector<DatabasePrint>& dbs, const FamilyOptions& options) {
  const size_t n = dbs.size();
  const size_t cap = options.max_holders ? options.max_holders : std::max<size_t>(64, n / 20);
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> index;
  size_t total = 0;
  for (const auto& d : dbs) total += d.objects.size();
  index.reserve(total);
  for (size_t i = 0; i < n; ++i)
    for (const auto& o : dbs[i].objects) index[o.hash].push_back(static_cast<std::uint32_t>(i));

  UnionFind uf(n);
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  for (size_t i = 0; i < n; ++i) {
    counts.clear();
    for (const auto& o : dbs[i].objects) {
      const auto& holders = index[o.hash];
      if (holders.size() < 2 || holders.size() > cap) continue;
      for (std::uint32_t j : holders)
        if (j > i) ++counts[j];
    }
    const double size_a = static_cast<double>(dbs[i].objects.size());
    for (const auto& [j, c] : counts) {
      if (uf.find(i) == uf.find(j)) continue;
      const double size_b = static_cast<double>(dbs[j].objects.size());
      // Jaccard can reach at most min/max of the two sizes.
      if (std::min(size_a, size_b) < options.min_similarity * std::max(size_a, size_b)) continue;
      const size_t shared = shared_count(dbs[i], dbs[j]);
      if (shared < options.min_shared) continue;
      const double all = size_a + size_b - static_cast<double>(shared);
      if (all > 0 && static_cast<double>(shared) / all >= options.min_similarity) uf.unite(i, j);
    }
  }
  std::map<size_t, std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) groups[uf.find(i)].push_back(i);
  std::vector<std::vector<size_t>> out;
  out.reserve(groups.size());
  for (auto& [root, members] : groups) out.push_back(std::move(members));
  return out;
}

Delta delta(const DatabasePrint& version, const DatabasePrint& reference) {
  auto key = [](const ObjectPrint& o) { return o.kind + ":" + o.name; };
  std::map<std::string, std::set<std::uint64_t>> v, r;
  for (const auto& o : version.objects) v[key(o)].insert(o.hash);
  for (const auto& o : reference.objects) r[key(o)].insert(o.hash);
  Delta d;
  for (const auto& [k, hashes] : v) {
    auto it = r.find(k);
    if (it == r.end())
      d.added.push_back(k);
    else if (it->second != hashes)
      d.changed.push_back(k);
  }
  for (const auto& [k, hashes] : r)
    if (!v.count(k)) d.missing.push_back(k);
  return d;
}

bool copy_named(std::string_view name) {
  // Copy words of the languages the estates are named in.
  static constexpr std::string_view words[] = {"copie", "copy", "copia", "kopie", "backup", "sauvegarde", "bak"};
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = 0; i < name.size();) {
    if (!alnum(name[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < name.size() && alnum(name[j])) ++j;
    std::string word;
    for (size_t k = i; k < j; ++k) word += static_cast<char>(name[k] >= 'A' && name[k] <= 'Z' ? name[k] + 32 : name[k]);
    while (!word.empty() && word.back() >= '0' && word.back() <= '9') word.pop_back();
    if (std::find(std::begin(words), std::end(words), word) != std::end(words)) return true;
    i = j;
  }
  // "Gestion (2)": digits in parentheses at the end, spaces aside.
  size_t end = name.find_last_not_of(' ');
  if (end == std::string_view::npos || name[end] != ')') return false;
  size_t k = end;
  while (k > 0 && name[k - 1] >= '0' && name[k - 1] <= '9') --k;
  return k < end && k > 1 && name[k - 1] == '(';  // a name before the parentheses
}

}  // namespace tarnwick::estate
