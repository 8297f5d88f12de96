// The scan-time model of `tarnwick estimate`, and how close it comes.
//
// Fit: runs the program's own scan (the built binary, `tarnwick scan --jobs 1`)
// on every Access database of each folder alone and on each whole folder, and
// fits seconds = fixed + a x databases + b x objects stored over the runs
// (least squares). The three figures are SCAN_SECONDS_FIXED,
// SCAN_SECONDS_PER_DATABASE and SCAN_SECONDS_PER_OBJECT in cli/estimate.hpp.
//
// Check: for each folder, `tarnwick estimate --json` against the time of the
// scan a consultant runs (`tarnwick scan` over the folder, default jobs), and
// their ratio; the goal is a figure within +/-50 % of the real time.
//
//   bench_scan_rate <tarnwick binary> <folder> [<folder>...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "estate.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double databases = 0, objects = 0, seconds = 0;
};

// Times one scan of `input`; nothing when the scan fails.
std::optional<Run> timed_scan(const std::string& bin, const fs::path& input, const fs::path& out,
                              const std::string& jobs) {
  fs::remove(out);
  const std::string cmd = "TARNWICK_NO_UPDATE_CHECK=1 '" + bin + "' scan --project B --input '" + input.string() +
                          "' --output '" + out.string() + "'" + (jobs.empty() ? "" : " --jobs " + jobs) +
                          " >/dev/null 2>&1";
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  tarnwick::sql::Db db(out.string(), false);
  auto objects = db.prepare("SELECT count(*) FROM objects");
  objects.step();
  r.objects = static_cast<double>(objects.int64(0));
  auto sources = db.prepare("SELECT count(*) FROM sources");
  sources.step();
  r.databases = static_cast<double>(sources.int64(0));
  return r;
}

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Least squares for y = c0 + c1 x1 + c2 x2 (normal equations, Cramer's rule).
std::array<double, 3> fit(const std::vector<Run>& runs) {
  double m[3][3] = {}, v[3] = {};
  for (const auto& r : runs) {
    const double x[3] = {1.0, r.databases, r.objects};
    for (int i = 0; i < 3; ++i) {
      v[i] += x[i] * r.seconds;
      for (int j = 0; j < 3; ++j) m[i][j] += x[i] * x[j];
    }
  }
  auto det = [](double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  std::array<double, 3> c{};
  if (std::fabs(d) < 1e-12) return c;
  for (int k = 0; k < 3; ++k) {
    double a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = j == k ? v[i] : m[i][j];
    c[k] = det(a) / d;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_scan_rate <tarnwick> <dossier> [<dossier>...]\n");
    return 2;
  }
  const std::string bin = argv[1];
  std::string tmpl = (fs::temp_directory_path() / "tw_bench_rate_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path out = dir / "p.twproj";

  std::printf("== Ajustement (scan --jobs 1) ==\n");
  std::vector<Run> runs;
  for (int a = 2; a < argc; ++a) {
    for (const auto& file : estate::databases_in({argv[a]})) {
      const fs::path in = dir / "in";
      fs::remove_all(in);
      fs::create_directories(in);
      fs::copy_file(file, in / file.filename());
      if (auto r = timed_scan(bin, in, out, "1")) {
        runs.push_back(*r);
        std::printf("  %-36s %6.0f objets %6.2f s\n", file.filename().c_str(), r->objects, r->seconds);
      }
    }
    if (auto r = timed_scan(bin, argv[a], out, "1")) {
      runs.push_back(*r);
      std::printf("  %-36s %3.0f bases %6.0f objets %6.2f s\n", argv[a], r->databases, r->objects, r->seconds);
    }
  }
  const auto c = fit(runs);
  std::printf("  runs=%zu  fixe=%.3f s  par base=%.3f s  par objet=%.6f s\n", runs.size(), c[0], c[1], c[2]);

  // Parallel efficiency: each folder with one job and with the default jobs
  // (w workers, as `estimate` counts them); the part beyond the fixed
  // start-up speeds up 1 + (w - 1) x efficiency times.
  const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const double default_jobs = static_cast<double>(tarnwick::default_scan_jobs());
  for (int a = 2; a < argc; ++a) {
    const auto one = timed_scan(bin, argv[a], out, "1");
    const auto many = timed_scan(bin, argv[a], out, "");
    if (!one || !many) continue;
    const double w = std::min({default_jobs, static_cast<double>(processors), one->databases});
    const double one_part = one->seconds - c[0], many_part = many->seconds - c[0];
    const double efficiency = w > 1 && many_part > 0 ? (one_part / many_part - 1.0) / (w - 1.0) : 0.0;
    std::printf("  %-40s 1 job %.2f s, %0.f jobs %.2f s : efficacite %.2f\n", argv[a], one->seconds, w, many->seconds,
                efficiency);
  }
  std::printf("\n");

  std::printf("== Estimation contre scan reel (jobs par defaut) ==\n");
  int outside = 0;
  for (int a = 2; a < argc; ++a) {
    double estimated = -1;
    try {
      const auto doc = tarnwick::parse_json(command_output("TARNWICK_NO_UPDATE_CHECK=1 '" + bin + "' estimate --json '" +
                                                           std::string(argv[a]) + "' 2>/dev/null"));
      estimated = doc["scan"]["estimated_seconds"].get<double>();
    } catch (const std::exception&) {
    }
    const auto real = timed_scan(bin, argv[a], out, "");
    if (!real || estimated < 0) {
      std::printf("  %-40s echec de la mesure\n", argv[a]);
      ++outside;
      continue;
    }
    const double ratio = estimated / real->seconds;
    const bool ok = ratio >= 0.5 && ratio <= 1.5;
    outside += ok ? 0 : 1;
    std::printf("  %-40s estime %6.2f s  reel %6.2f s  rapport %.2f %s\n", argv[a], estimated, real->seconds, ratio,
                ok ? "(dans +/-50 %)" : "(HORS +/-50 %)");
  }
  fs::remove_all(dir);
  return outside == 0 ? 0 : 1;
}
