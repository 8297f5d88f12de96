// How the scan uses the machine: two builds of the program side by side in
// one run (e.g. the one before a change and the one after), on the fixture
// databases as they are and on an estate of copies, at 1, 2, 4, 8, 12 and all
// processors. For each, the best of several runs (5 on the fixtures, 3 on the
// estate): wall time, CPU time (the scan and all its extraction children),
// speed-up over one job and efficiency (speed-up / jobs); then the start-up
// time of one extraction child.
//
//   bench_scan_speed <before binary> <after binary> <count> <source folder>...
//
// e.g. bench_scan_speed /tmp/tarnwick-before build/tarnwick 300 ../shared/fixtures/access/apps \
//        ../shared/fixtures/access/format ../shared/fixtures/access/wild
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "estate.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double wall = 0;
  double cpu = 0;  // user + system of the process and every child it waited for
  int status = -1;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

Run run(const std::vector<std::string>& args) {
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
    unsetenv("TARNWICK_SCAN_JOBS");
    execv(argv[0], argv.data());
    _exit(127);
  }
  rusage usage{};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The machine's load average (1, 5 and 15 minutes), to read the figures by:
// the other users of the processors slow the runs with many jobs first.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "inconnue";
  double a = 0, b = 0, c = 0;
  const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
  std::fclose(f);
  if (n != 3) return "inconnue";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", a, b, c);
  return buf;
}

// The best of `repeat` runs (least disturbed by the other users of the machine).
Run best_scan(const std::string& bin, const fs::path& folder, const fs::path& out, size_t jobs, int repeat) {
  Run best;
  for (int i = 0; i < repeat; ++i) {
    const Run r = run({bin, "scan", "--project", "Vitesse", "--input", folder.string(), "--output", out.string(),
                       "--jobs", std::to_string(jobs)});
    if (r.status != 0) {
      std::fprintf(stderr, "%s : le scan avec --jobs %zu a echoue (statut %d)\n", bin.c_str(), jobs, r.status);
      std::exit(1);
    }
    if (i == 0 || r.wall < best.wall) best = r;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage : bench_scan_speed <avant> <apres> <nombre> <dossier source>...\n");
    return 2;
  }
  const std::vector<std::string> bins{fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string()};
  const size_t count = static_cast<size_t>(std::atol(argv[3]));
  const std::vector<fs::path> sources = estate::databases_in(std::vector<fs::path>(argv + 4, argv + argc));
  std::string tmpl = (fs::temp_directory_path() / "tw_bench_speed_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // 12 as well on a machine that has them: where the speed-up should still
  // be three quarters of the jobs.
  std::vector<size_t> job_counts{1, 2, 4, 8, cores};
  if (cores > 12) job_counts.push_back(12);
  std::sort(job_counts.begin(), job_counts.end());
  job_counts.erase(std::unique(job_counts.begin(), job_counts.end()), job_counts.end());

  struct Set {
    const char* name;
    fs::path folder;
    int repeat;
  };
  std::vector<Set> sets{{"fixtures", dir / "fixtures", 5}, {"parc", dir / "parc", 3}};
  estate::make_estate(sources, sets[0].folder, sources.size());
  estate::make_estate(sources, sets[1].folder, count);
  std::printf("fixtures : %zu bases ; parc : %zu copies ; machine : %u processeurs ; charge : %s\n", sources.size(),
              count, cores, load_average().c_str());

  for (const Set& set : sets) {
    std::printf("\n== %s\n%-6s %-5s %9s %9s %9s %9s\n", set.name, "build", "jobs", "mur s", "CPU s", "acc.", "effic.");
    std::vector<std::vector<Run>> runs(bins.size());
    for (size_t b = 0; b < bins.size(); ++b) {
      for (size_t jobs : job_counts) {
        const Run r = best_scan(bins[b], set.folder, dir / "out.twproj", jobs, set.repeat);
        runs[b].push_back(r);
        const double speedup = runs[b][0].wall / r.wall;
        std::printf("%-6s %-5zu %9.3f %9.3f %8.2fx %9.2f\n", b == 0 ? "avant" : "apres", jobs, r.wall, r.cpu, speedup,
                    speedup / static_cast<double>(jobs));
      }
    }
    std::printf("charge : %s\n", load_average().c_str());
    for (size_t j = 0; j < job_counts.size(); ++j)
      std::printf("apres/avant a %zu jobs : mur %.2f, CPU %.2f\n", job_counts[j], runs[1][j].wall / runs[0][j].wall,
                  runs[1][j].cpu / runs[0][j].cpu);
  }

  // Start-up: the child each build runs (its lean extraction program when
  // it has one beside it), asked nothing it can do: it ends at once.
  std::printf("\ndemarrage d'un processus d'extraction (moyenne de 50) :\n");
  for (size_t b = 0; b < bins.size(); ++b) {
    const fs::path lean = fs::path(bins[b]).parent_path() / "tarnwick-extract";
    const std::string child = fs::exists(lean) ? lean.string() : bins[b];
    std::printf("  %s\n", child.c_str());
    double wall = 0, cpu = 0;
    for (int i = 0; i < 50; ++i) {
      const Run r = run({child, "__extract"});
      wall += r.wall;
      cpu += r.cpu;
    }
    std::printf("  %-6s mur %.2f ms, CPU %.2f ms\n", b == 0 ? "avant" : "apres", wall / 50 * 1000, cpu / 50 * 1000);
  }
  fs::remove_all(dir);
  return 0;
}
