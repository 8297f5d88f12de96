// Lineage layer 1 and the quality detectors on synthetic projects of two
// sizes (synthetic_project.hpp). Usage: bench_analysis_scaling [objects...]
// (default 10000 100000); 20 MB of VBA at 100,000 objects.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"
#include "synthetic_project.hpp"


using namespace tarnwick;
using namespace bench;

// Times lineage detection and the quality detectors on generated projects, one size after another,
// in CPU and wall seconds. Each project is generated and migrated outside the timed sections;
// lineage then runs on the path, and the detectors run on a connection opened afterwards. The
// detectors are timed one by one and then again through the runner, whose total also covers its
// writes. The lineage and runner times of each size are kept for the final ratio.
int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  std::filesystem::path dir = tmpl;
  NullConsole quiet;
  std::vector<std::pair<Elapsed, Elapsed>> times;
  for (size_t n : sizes) {
    std::string path = (dir / ("p" + std::to_string(n) + ".twproj")).string();
    auto g = generate(path, n);
    storage::migrate_twproj(path, quiet);
    std::printf("%zu objects, %.1f MB of VBA                 cpu s    wall s\n", g.objects,
                static_cast<double>(g.vba_bytes) / 1e6);

    auto t0 = Clock::now();
    auto stats = lineage::detect_all(path, true, false, quiet);
    Elapsed lin = seconds_since(t0);
    std::printf("  lineage layer 1              %8.2f  %8.2f  (%lld rows)\n", lin.cpu, lin.wall,
                static_cast<long long>(stats.io_rows_inserted));

    sql::Db db(path, false);
    // These runs show which detector costs the most; their findings are only counted, and their
    // times do not enter the closing ratio.
    for (const auto& d : analysis::ALL_DETECTORS()) {
      auto t = Clock::now();
      size_t found = d.run(db).size();
      Elapsed e = seconds_since(t);
      std::printf("    %-26s %8.2f  %8.2f  (%zu findings)\n", d.name.c_str(), e.cpu, e.wall, found);
    }
    auto t1 = Clock::now();
    auto all = analysis::run_all_detectors(db, false, quiet);
    Elapsed det = seconds_since(t1);
    std::printf("  detect (runner, with writes) %8.2f  %8.2f  (%zu findings)\n", det.cpu, det.wall, all.size());
    times.emplace_back(lin, det);
  }
  // The ratio needs exactly two sizes and non-zero CPU times for the first, which is the divisor.
  // With 10,000 and 100,000 objects, x10 means time grows in line with size, and a clearly higher
  // figure means it grows faster.
  if (times.size() == 2 && times[0].first.cpu > 0 && times[0].second.cpu > 0)
    std::printf("ratio %zu/%zu objects (cpu): lineage x%.1f, detect x%.1f\n", sizes[1], sizes[0],
                times[1].first.cpu / times[0].first.cpu, times[1].second.cpu / times[0].second.cpu);
  std::filesystem::remove_all(dir);
  return 0;
}
