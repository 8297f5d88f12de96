#pragma once
// A synthetic estate for the estate benchmarks: applications of 20 to 160
// objects (tables with columns, queries, forms, modules of 20 to 200 lines);
// about a third of the databases in planted families of 2 to 6 (the first as
// built, the others copies or versions: up to a tenth of the objects
// changed, added or taken away, modules with comments or blank lines moved,
// which must not count), the rest applications of their own; every database
// also carries boilerplate (a utility module and a settings table shared by
// a quarter of the estate, a module of Option lines only).
#include <random>
#include <string>
#include <vector>

namespace bench_estate {

struct Object {
  std::string kind, name, text;
};
using App = std::vector<Object>;

struct Estate {
  std::vector<App> apps;
  std::vector<size_t> planted;  // planted family of each database
  size_t objects = 0;
};



inline std::string word(std::mt19937_64& rng) {
  static const char* syl[] = {"ca", "to", "ri", "mex", "lo", "pa", "du", "ven", "te", "so", "ar", "fi", "no", "bel"};
  std::uniform_int_distribution<int> n(2, 4), s(0, 13);
  std::string w;
  for (int i = n(rng); i > 0; --i) w += syl[s(rng)];
  return w;
}

inline Object make_object(std::mt19937_64& rng, const std::string& app) {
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

inline App make_app(std::mt19937_64& rng, size_t index) {
  std::uniform_int_distribution<int> size(20, 160);
  const std::string tag = std::to_string(index);
  App app;
  for (int i = size(rng); i > 0; --i) app.push_back(make_object(rng, tag));
  return app;
}

// A copy or version: up to a tenth of the objects changed, added or
// removed; comments and blank lines added to a module.
inline App derive(const App& base, std::mt19937_64& rng, size_t index) {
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

inline Estate make_estate(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Estate e;
  size_t families = 0;
  while (e.apps.size() < n) {
    const size_t family = families++;
    App base = make_app(rng, e.apps.size());
    const bool group = rng() % 100 < 15;  // about a third of the databases end in families
    const size_t members = group ? 2 + rng() % 5 : 1;
    for (size_t m = 0; m < members && e.apps.size() < n; ++m) {
      e.apps.push_back(m == 0 ? base : derive(base, rng, e.apps.size()));
      e.planted.push_back(family);
    }
  }
  const Object utility{"module", "basutilitaires",
                       "Option Explicit\nPublic Function Nz2(v)\n  Nz2 = IIf(IsNull(v), 0, v)\nEnd Function\n"};
  const Object settings{"table", "tblparametres", "cle:10\nvaleur:10\n"};
  const Object empty{"module", "module1", "Option Compare Database\n"};
  for (auto& app : e.apps) {
    app.push_back(empty);
    if (rng() % 4 == 0) app.push_back(utility), app.push_back(settings);
  }
  for (const auto& a : e.apps) e.objects += a.size();
  return e;
}

}  // namespace bench_estate
