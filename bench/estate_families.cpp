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
#include "tarnwick/estate/fingerprint.hpp"

using namespace tarnwick::estate;
using Clock = std::chrono::steady_clock;

namespace {

struct Object {
  std::string kind, name, text;
};
using App = std::vector<Object>;

std::string word(std::mt19937_64& rng) {
  static const char* syl[] = {"ca", "to", "ri", "mex", "lo", "pa", "du", "ven", "te", "so", "ar", "fi", "no", "bel"};
  std::uniform_int_distribution<int> n(2, 4), s(0, 13);
  std::string w;
  for (int i = n(rng); i > 0; --i) w += syl[s(rng)];
  return w;
}

Object make_object(std::mt19937_64& rng, const std::string& app) {
  std::uniform_int_distribution<int> kind(0, 9), cols(3, 15), lines(20, 200);
  const int k = kind(rng);
  Object o;
  o.name = word(rng) + "_" + app;
  if (k < 3) {
    o.kind = "table";
    for (int i = cols(rng); i > 0; --i) o.text += word(rng) + ":" + std::to_string(rng() % 8) + "\n";
  } else if (k < 6) {
    o.kind = "query";
    o.text = "SELECT " + word(rng) + ", " + word(rng) + " FROM " + word(rng) + " WHERE " + word(rng) + " = '" +
             word(rng) + "' ORDER BY " + word(rng);
  } else if (k < 8) {
    o.kind = "form";
    o.text = word(rng) + "\x1e[";
    for (int i = cols(rng); i > 0; --i) o.text += "{\"name\": \"" + word(rng) + "\", \"type\": 109}, ";
    o.text += "]";
  } else {
    o.kind = "module";
    o.text = "Option Compare Database\nOption Explicit\n";
    for (int i = lines(rng); i > 0; --i) o.text += "  " + word(rng) + " = " + word(rng) + "(\"" + word(rng) + "\")\n";
  }
  return o;
}

App make_app(std::mt19937_64& rng, size_t index) {
  std::uniform_int_distribution<int> size(20, 160);
  const std::string tag = std::to_string(index);
  App app;
  for (int i = size(rng); i > 0; --i) app.push_back(make_object(rng, tag));
  return app;
}

// A copy or version: up to a tenth of the objects changed, added or
// removed; comments and blank lines added to a module.
App derive(const App& base, std::mt19937_64& rng, size_t index) {
  App app = base;
  std::uniform_int_distribution<int> edits(0, static_cast<int>(base.size() / 10));
  for (int e = edits(rng); e > 0; --e) {
    const size_t at = rng() % app.size();
    switch (rng() % 3) {
      case 0: app[at].text += app[at].kind == "module" ? "  x = 1\n" : " "; app[at].text += std::to_string(rng() % 100); break;
      case 1: app.push_back(make_object(rng, std::to_string(index) + "v")); break;
      default: if (app.size() > 5) app.erase(app.begin() + static_cast<long>(at)); break;
    }
  }
  for (auto& o : app)
    if (o.kind == "module" && rng() % 4 == 0) o.text = "' copie de travail\n\n" + o.text + "\n' fin\n";
  return app;
}

std::string definition(const Object& o) {
  if (o.kind == "module") return normalise_vba(o.text);
  if (o.kind == "query") return normalise_sql(o.text);
  return o.text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 10000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 1u;
  std::mt19937_64 rng(seed);

  // Build the estate and remember the planted family of each database.
  std::vector<App> apps;
  std::vector<size_t> planted;
  size_t families = 0;
  while (apps.size() < n) {
    const size_t family = families++;
    App base = make_app(rng, apps.size());
    const bool group = rng() % 100 < 15;  // about a third of the databases end in families
    const size_t members = group ? 2 + rng() % 5 : 1;
    for (size_t m = 0; m < members && apps.size() < n; ++m) {
      apps.push_back(m == 0 ? base : derive(base, rng, apps.size()));
      planted.push_back(family);
    }
  }
  const Object utility{"module", "basutilitaires", "Option Explicit\nPublic Function Nz2(v)\n  Nz2 = IIf(IsNull(v), 0, v)\nEnd Function\n"};
  const Object settings{"table", "tblparametres", "cle:10\nvaleur:10\n"};
  const Object empty{"module", "module1", "Option Compare Database\n"};
  for (size_t i = 0; i < apps.size(); ++i) {
    apps[i].push_back(empty);
    if (rng() % 4 == 0) apps[i].push_back(utility), apps[i].push_back(settings);
  }
  size_t objects = 0;
  for (const auto& a : apps) objects += a.size();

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
