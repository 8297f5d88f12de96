// `assess` (matching, estimates, the writes in one transaction) on synthetic
// projects of growing size (synthetic_project.hpp: 20 MB of VBA at 100,000
// objects). Usage: bench_assess_scaling [objects...] (default 10000 30000
// 100000). Prints CPU and wall seconds for the reading and matching, then the
// writes, and how time grows between sizes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "synthetic_project.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/migration/assessment.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using namespace bench;

// Measures how the cost of an assessment grows with project size. For each size it generates and
// migrates a project, then times three steps in a fixed order: assess_project builds the result in
// memory, save_assessment stores it, and read_summary reads the project back through the same
// connection. The same effort model goes to all three. The CPU totals are collected in the order
// of the sizes and compared pairwise at the end.
int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {10000, 30000, 100000};
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_assess_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  NullConsole quiet;
  std::vector<double> totals;
  for (size_t n : sizes) {
    const std::string path = (dir / ("p" + std::to_string(n) + ".twproj")).string();
    const auto g = generate(path, n);
    storage::migrate_twproj(path, quiet);
    std::printf("%zu objects, %.1f MB of VBA                 cpu s    wall s\n", g.objects,
                static_cast<double>(g.vba_bytes) / 1e6);
    sql::Db db(path, false);
    const migration::EffortModel model;
    // The clock starts after generation, migration and opening the database, so none of these
    // count as assessment time.
    auto t0 = Clock::now();
    const auto a = migration::assess_project(db, "sqlserver", model);
    const Elapsed read = seconds_since(t0);
    std::printf("  read and match               %8.2f  %8.2f  (%zu issues, %zu estimates)\n", read.cpu, read.wall,
                a.issues.size(), a.estimates.size());
    auto t1 = Clock::now();
    migration::save_assessment(db, a, model);
    const Elapsed write = seconds_since(t1);
    std::printf("  write (one transaction)      %8.2f  %8.2f\n", write.cpu, write.wall);
    auto t2 = Clock::now();
    const auto s = migration::read_summary(db, "sqlserver", model);
    const Elapsed summary = seconds_since(t2);
    std::printf("  summary                      %8.2f  %8.2f  (%.0f h)\n", summary.cpu, summary.wall, s.hours);
    // CPU time rather than wall time, so that waiting for the disk does not distort the growth
    // figures.
    const double total = read.cpu + write.cpu + summary.cpu;
    std::printf("  assess total (cpu)           %8.2f\n", total);
    totals.push_back(total);
  }
  // Compares each size with the one before it; a single size prints nothing. If 10,000 objects
  // take 2.0 s and 30,000 take 6.6 s, the line reads x3.30 time for x3.00 objects, slightly worse
  // than linear. A zero total is skipped as a divisor.
  for (size_t i = 1; i < totals.size(); ++i)
    if (totals[i - 1] > 0)
      std::printf("growth %zu -> %zu objects: x%.2f time for x%.2f objects\n", sizes[i - 1], sizes[i],
                  totals[i] / totals[i - 1], static_cast<double>(sizes[i]) / static_cast<double>(sizes[i - 1]));
  std::filesystem::remove_all(dir);
  return 0;
}
