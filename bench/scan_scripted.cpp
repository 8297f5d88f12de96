// Scan speed over scripted databases: generates N scripted databases of M
// objects each (tables, columns, queries with joins, modules, forms, reports,
// macros), scans them into one project file through the default extraction,
// and reports objects per second and the share of time spent persisting
// (everything in the scan that is not one of the two extractions).
//
//   bench_scan_scripted [--dbs 200] [--objects 500] [--keep]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/default_extractor.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/store.hpp"

namespace fs = std::filesystem;
using tarnwick::Json;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Adds up the time spent inside the two extractions.
class TimedExtractor : public tarnwick::Extractor {
 public:
  explicit TimedExtractor(tarnwick::Extractor& inner) : inner_(inner) {}
  tarnwick::SchemaExtractResult extract_schema(const std::string& p, tarnwick::Console& c) override {
    auto t = Clock::now();
    auto r = inner_.extract_schema(p, c);
    seconds += seconds_since(t);
    return r;
  }
  tarnwick::ComExtractResult extract_com(const std::string& p, double timeout, tarnwick::Console& c) override {
    auto t = Clock::now();
    auto r = inner_.extract_com(p, timeout, c);
    seconds += seconds_since(t);
    return r;
  }
  double seconds = 0.0;

 private:
  tarnwick::Extractor& inner_;
};

// One database of about `objects` stored objects: per table 1 table, 4
// columns and 1 index; the rest split between queries (half of them joins), modules,
// forms, reports and macros.
Json make_script(int db, int objects) {
  const int tables = std::max(1, objects / 12);
  const int rest = std::max(0, objects - tables * 6);
  const int queries = rest * 2 / 5, modules = rest / 5, forms = rest / 5;
  const int reports = (rest - queries - modules - forms) / 2, macros = rest - queries - modules - forms - reports;
  Json s = Json::object();
  Json schema = {{"tables", Json::array()}, {"columns", Json::object()}, {"row_counts", Json::object()},
                 {"indexes", Json::object()}};
  for (int t = 0; t < tables; ++t) {
    const std::string name = "Table" + std::to_string(t);
    Json fields = Json::array();
    for (int f = 0; f < 4; ++f) fields.push_back({{"name", "Champ" + std::to_string(f)}, {"type", 10}, {"size", 50}});
    s["tables"].push_back({{"name", name}, {"fields", fields}});
    schema["tables"].push_back(name);
    schema["columns"][name] = Json::array({{{"name", "Champ0"}, {"type", "VARCHAR"}, {"size", 50}, {"nullable", true}, {"ordinal", 1}}});
    schema["indexes"][name] = Json::array({{{"name", "PrimaryKey"}, {"column", "Champ0"}, {"unique", true}}});
    schema["row_counts"][name] = 1000 + t;
  }
  for (int q = 0; q < queries; ++q) {
    const std::string a = "Table" + std::to_string(q % tables), b = "Table" + std::to_string((q + 1) % tables);
    std::string sql = q % 2 ? "SELECT * FROM " + a + " WHERE Champ1 = 'x';"
                            : "SELECT " + a + ".* FROM " + a + " INNER JOIN " + b + " ON (" + a + ".Champ0 = " + b +
                                  ".Champ1) WHERE " + a + ".Champ2 > 0;";
    s["queries"].push_back({{"name", "Requete" + std::to_string(q)}, {"sql", sql}});
  }
  std::string code = "Option Compare Database\nOption Explicit\n";
  for (int l = 0; l < 40; ++l) code += "  DoCmd.OpenQuery \"Requete" + std::to_string(l) + "\"\n";
  for (int m = 0; m < modules; ++m) s["modules"].push_back({{"name", "Module" + std::to_string(m)}, {"type", 1}, {"code", code}});
  for (int f = 0; f < forms; ++f) {
    Json controls = Json::array();
    for (int c = 0; c < 8; ++c) controls.push_back({{"name", "ctl" + std::to_string(c)}, {"type", 109}, {"source", "Champ" + std::to_string(c % 4)}});
    s["forms"].push_back({{"name", "Form" + std::to_string(f)}, {"record_source", "Table" + std::to_string(f % tables)}, {"controls", controls}});
  }
  for (int r = 0; r < reports; ++r) s["reports"].push_back({{"name", "Etat" + std::to_string(r)}});
  for (int m = 0; m < macros; ++m) s["macros"].push_back({{"name", "Macro" + std::to_string(m)}, {"text", "Version =196611\r\nBegin\r\nEnd\r\n"}});
  s["relations"] = Json::array();
  for (int t = 1; t < tables; ++t)
    s["relations"].push_back({{"name", "Rel" + std::to_string(t)}, {"table", "Table0"}, {"foreign_table", "Table" + std::to_string(t)},
                              {"fields", Json::array({{{"name", "Champ0"}, {"foreign_name", "Champ1"}}})}});
  s["schema"] = schema;
  (void)db;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int dbs = 200, objects = 500;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dbs") && i + 1 < argc) dbs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--objects") && i + 1 < argc) objects = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
  }
  std::string tmpl = (fs::temp_directory_path() / "tw-bench-scan-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl, input = root / "bases", scripts = root / "scripts";
  fs::create_directories(input);
  fs::create_directories(scripts);
  for (int d = 0; d < dbs; ++d) {
    const std::string name = "Base" + std::to_string(d) + ".accdb";
    std::ofstream(input / name) << "bench";
    std::ofstream(scripts / (name + ".json")) << tarnwick::json_text(make_script(d, objects));
  }
  setenv("TARNWICK_ACCESS_BACKEND", ("scripted:" + scripts.string()).c_str(), 1);

  auto inner = tarnwick::make_default_extractor();
  TimedExtractor extractor(*inner);
  tarnwick::NullConsole console;
  const auto start = Clock::now();
  long long stored = 0;
  {
    tarnwick::storage::ProjectStore store(root / "bench.twproj");
    store.init("Bench");
    for (int d = 0; d < dbs; ++d)
      tarnwick::scan_one(store, input / ("Base" + std::to_string(d) + ".accdb"), 30.0, extractor, console);
    stored = store.stats()["objects"].get<long long>();
    store.close();
  }
  const double total = seconds_since(start);
  const double persist = total - extractor.seconds;
  std::printf("databases            : %d\n", dbs);
  std::printf("objects stored       : %lld\n", stored);
  std::printf("total time           : %.3f s\n", total);
  std::printf("objects per second   : %.0f\n", stored / total);
  std::printf("extraction time      : %.3f s (%.1f %%)\n", extractor.seconds, 100.0 * extractor.seconds / total);
  std::printf("persistence time     : %.3f s (%.1f %%)\n", persist, 100.0 * persist / total);
  if (keep) std::printf("kept in              : %s\n", root.c_str());
  else fs::remove_all(root);
  return 0;
}
