// The scan-time model of `tarnwick estimate`: runs the program's own scan
// (the built binary, `tarnwick scan`) on each Access database of a folder
// alone, and fits seconds = a + b x objects stored over the runs (least
// squares). `a` is SCAN_SECONDS_PER_DATABASE, `b` SCAN_SECONDS_PER_OBJECT
// in cli/estimate.hpp.
//
//   bench_scan_rate <tarnwick binary> <folder> [<folder>...]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_scan_rate <tarnwick> <dossier> [<dossier>...]\n");
    return 2;
  }
  const std::string bin = argv[1];
  std::string tmpl = (fs::temp_directory_path() / "tw_bench_rate_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::vector<std::pair<double, double>> points;  // objects, seconds
  for (int a = 2; a < argc; ++a) {
    for (const auto& entry : fs::directory_iterator(argv[a])) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".mdb" && ext != ".accdb") continue;
      const fs::path in = dir / "in";
      fs::remove_all(in);
      fs::create_directories(in);
      fs::copy_file(entry.path(), in / entry.path().filename());
      const fs::path out = dir / "p.twproj";
      const std::string cmd = "TARNWICK_NO_UPDATE_CHECK=1 '" + bin + "' scan --project B --input '" + in.string() +
                              "' --output '" + out.string() + "' >/dev/null 2>&1";
      const auto t0 = Clock::now();
      if (std::system(cmd.c_str()) != 0) continue;
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      tarnwick::sql::Db db(out.string(), false);
      auto st = db.prepare("SELECT count(*) FROM objects");
      st.step();
      const double objects = static_cast<double>(st.int64(0));
      points.emplace_back(objects, secs);
      std::printf("%-36s %6.0f objets %6.2f s\n", entry.path().filename().c_str(), objects, secs);
    }
  }
  fs::remove_all(dir);
  const double n = static_cast<double>(points.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : points) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double den = n * sxx - sx * sx;
  const double b = den != 0 ? (n * sxy - sx * sy) / den : 0.0;
  const double a0 = (sy - b * sx) / n;
  std::printf("bases=%zu  secondes par base=%.3f  secondes par objet=%.6f  (total %.1f s, %.0f objets)\n", points.size(),
              a0, b, sy, sx);
  return 0;
}
