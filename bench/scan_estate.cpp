// Scan of a synthetic estate with one and with two extraction jobs, in one
// run: databases per second, the ratio between the two, the peak memory of
// the scanning process, and the peak memory of one extraction child.
//
//   bench_scan_estate <tarnwick binary> <count> <source folder>...
//
// e.g. bench_scan_estate build/tarnwick 300 ../shared/fixtures/access/apps ../shared/fixtures/access/format
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "estate.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// VmHWM of a live process, in kB (0 once it is gone).
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Run {
  double seconds = 0;
  long parent_peak_kb = 0;   // sampled while it ran
  long overall_peak_kb = 0;  // the process or any of its children, whichever was largest
  int status = -1;
};

Run run(const std::vector<std::string>& args, bool sample) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run r;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TARNWICK_NO_UPDATE_CHECK", "1", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  struct rusage usage {};
  int status = 0;
  for (;;) {
    const pid_t done = wait4(pid, &status, sample ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (sample) r.parent_peak_kb = std::max(r.parent_peak_kb, peak_kb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.overall_peak_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

long long count_rows(const fs::path& project, const char* table) {
  tarnwick::sql::Db db(project.string(), false);
  auto st = db.prepare(std::string("SELECT count(*) FROM ") + table);
  st.step();
  return st.int64(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage : bench_scan_estate <tarnwick> <nombre> <dossier source>...\n");
    return 2;
  }
  const std::string bin = fs::absolute(argv[1]).string();
  const size_t count = static_cast<size_t>(std::atol(argv[2]));
  const std::vector<fs::path> sources = estate::databases_in(std::vector<fs::path>(argv + 3, argv + argc));
  std::string tmpl = (fs::temp_directory_path() / "tw_bench_estate_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path folder = dir / "parc";
  estate::make_estate(sources, folder, count);
  std::printf("parc : %zu bases (copies de %zu bases), machine : %u processeurs\n", count, sources.size(),
              std::thread::hardware_concurrency());

  std::printf("%-5s %9s %8s %14s %14s %9s\n", "jobs", "secondes", "bases/s", "parent max Mo", "max global Mo",
              "objets");
  double rate[3] = {0, 0, 0};
  long long objects[3] = {0, 0, 0};
  for (int jobs : {1, 2}) {
    const fs::path out = dir / ("parc_" + std::to_string(jobs) + ".twproj");
    const Run r = run({bin, "scan", "--project", "Parc", "--input", folder.string(), "--output", out.string(), "--jobs",
                       std::to_string(jobs)},
                      true);
    if (r.status != 0) {
      std::fprintf(stderr, "le scan avec --jobs %d a echoue (statut %d)\n", jobs, r.status);
      return 1;
    }
    rate[jobs] = static_cast<double>(count) / r.seconds;
    objects[jobs] = count_rows(out, "objects");
    std::printf("%-5d %9.2f %8.1f %14.1f %14.1f %9lld\n", jobs, r.seconds, rate[jobs], r.parent_peak_kb / 1024.0,
                r.overall_peak_kb / 1024.0, objects[jobs]);
  }
  std::printf("rapport jobs 2 / jobs 1 : %.2fx%s\n", rate[2] / rate[1],
              objects[1] == objects[2] ? "" : "  (ATTENTION : nombres d'objets differents)");

  // One extraction child at a time, on each distinct source: its own peak.
  long schema_kb = 0, com_kb = 0;
  std::string schema_db, com_db;
  for (const auto& db : sources) {
    const Run s = run({bin, "__extract", "schema", db.string()}, false);
    const Run c = run({bin, "__extract", "com", db.string(), "30"}, false);
    if (s.overall_peak_kb > schema_kb) schema_kb = s.overall_peak_kb, schema_db = db.filename().string();
    if (c.overall_peak_kb > com_kb) com_kb = c.overall_peak_kb, com_db = db.filename().string();
  }
  std::printf("processus d'extraction, memoire max : schema %.1f Mo (%s), objets %.1f Mo (%s)\n", schema_kb / 1024.0,
              schema_db.c_str(), com_kb / 1024.0, com_db.c_str());
  fs::remove_all(dir);
  return 0;
}
