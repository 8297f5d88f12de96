// Fingerprinting and grouping a synthetic estate into application families.
// Usage: bench_estate_families [databases] [seed] (default 10000, 1).
//
// The estate: applications of 20 to 160 objects (tables with columns,
// queries, forms, modules of 20 to 200 lines); a third of the databases are
// members of planted families of 2 to 6 (the first as built, the others
// copies or versions: up to a tenth of the objects changed, added or taken
// away, modules with comments or blank lines moved, which must not count),
// the rest applications of their own. Every database also carries
// boilerplate (a utility module and a settings table shared by a quarter of
// the estate, a module of Option lines only) that must not make families.
// Prints the seconds to fingerprint (normalising every text as the estate
// run does) and to group, and the precision and recall of the families
// found against the planted ones, counted over pairs of databases.
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/estate/families.hpp"
#include "estate_synthetic.hpp"
#include "tarnwick/estate/fingerprint.hpp"

using namespace tarnwick::estate;
using Clock = std::chrono::steady_clock;

namespace {

using bench_estate::Object;

inline std::string definition(const Object& o) {
  if (o.kind == "module") return normalise_vba(o.text);
  if (o.kind == "query") return normalise_sql(o.text);
  return o.text;
}


}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 10000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 1u;

  const bench_estate::Estate estate = bench_estate::make_estate(n, seed);
  const auto& apps = estate.apps;
  const auto& planted = estate.planted;
  const size_t objects = estate.objects;

  const auto t0 = Clock::now();
  std::vector<DatabasePrint> prints(apps.size());
  for (size_t i = 0; i < apps.size(); ++i) {
    prints[i].source_id = static_cast<std::int64_t>(i);
    for (const auto& o : apps[i])
      if (auto p = make_print(o.kind, o.name, definition(o))) prints[i].objects.push_back(std::move(*p));
    finish(prints[i]);
  }
  const auto t1 = Clock::now();
  const auto groups = group_families(prints);
  const auto t2 = Clock::now();

  // Pairs of databases in the same family, found against planted.
  std::vector<size_t> found(apps.size());
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t i : groups[g]) found[i] = g;
  auto pairs = [](const std::vector<size_t>& label) {
    std::map<size_t, size_t> sizes;
    for (size_t l : label) ++sizes[l];
    size_t p = 0;
    for (const auto& [l, s] : sizes) p += s * (s - 1) / 2;
    return p;
  };
  std::map<std::pair<size_t, size_t>, size_t> both;
  for (size_t i = 0; i < apps.size(); ++i) ++both[{planted[i], found[i]}];
  size_t true_pairs = 0;
  for (const auto& [k, s] : both) true_pairs += s * (s - 1) / 2;
  const size_t found_pairs = pairs(found), planted_pairs = pairs(planted);
  size_t planted_multi = 0, recovered = 0;
  {
    std::map<size_t, std::vector<size_t>> members;
    for (size_t i = 0; i < apps.size(); ++i) members[planted[i]].push_back(i);
    for (const auto& [f, m] : members) {
      if (m.size() < 2) continue;
      ++planted_multi;
      bool whole = true;
      for (size_t i : m) whole = whole && found[i] == found[m.front()];
      size_t size_found = 0;
      for (size_t i = 0; i < apps.size(); ++i) size_found += found[i] == found[m.front()];
      recovered += whole && size_found == m.size();
    }
  }
  std::printf("%zu databases, %zu objects, %zu planted families of 2 or more\n", apps.size(), objects, planted_multi);
  std::printf("fingerprinting   %.3f s\n", std::chrono::duration<double>(t1 - t0).count());
  std::printf("grouping         %.3f s\n", std::chrono::duration<double>(t2 - t1).count());
  std::printf("families found   %zu (%zu planted families found exactly)\n", groups.size(), recovered);
  std::printf("pair precision   %.4f (%zu of %zu pairs found)\n", found_pairs ? double(true_pairs) / double(found_pairs) : 1.0,
              true_pairs, found_pairs);
  std::printf("pair recall      %.4f (%zu of %zu planted pairs)\n", planted_pairs ? double(true_pairs) / double(planted_pairs) : 1.0,
              true_pairs, planted_pairs);
  return 0;
}
