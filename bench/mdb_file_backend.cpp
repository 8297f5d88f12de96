// Reads every Access database of a folder through the file backend (tables
// with their fields, relations, every query's SQL) and, in the same run, has
// the mdbtools command-line tools do the comparable work (mdb-schema, then
// mdb-queries for every query). Prints seconds per database and objects per
// second for both.
//
//   bench_mdb_file_backend [folder] [rounds]
// folder defaults to the shared fixtures' apps/ (found upward from here); each figure is the best of
// `rounds` (default 3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tarnwick/parsing/access/file_backend.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program (no shell) with stderr discarded; returns its standard
// output when `capture`, else discards it too.
std::string run(const std::vector<std::string>& argv, bool capture) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

struct Figures {
  double backend_s = 1e9;
  double tools_s = 1e9;
  long long objects = 0;  // tables + fields + relations + queries
  long long queries = 0;
};

long long read_with_backend(const std::string& path) {
  tarnwick::access::FileBackend backend;
  auto app = backend.launch({path});
  app->OpenCurrentDatabase(path, "");
  auto db = app->CurrentDb();
  long long objects = 0;
  auto tables = db->TableDefs();
  for (long long i = 0; i < tables->Count(); ++i) {
    auto t = tables->Item(i);
    ++objects;
    auto fields = t->Fields();
    for (long long f = 0; f < fields->Count(); ++f) {
      auto field = fields->Item(f);
      field->Name();
      field->Type();
      ++objects;
    }
  }
  auto relations = db->Relations();
  for (long long i = 0; i < relations->Count(); ++i) {
    relations->Item(i)->Fields();
    ++objects;
  }
  auto queries = db->QueryDefs();
  for (long long i = 0; i < queries->Count(); ++i) {
    auto q = queries->Item(i);
    try {
      q->SQL();
    } catch (const std::exception&) {
    }
    ++objects;
  }
  app->CloseCurrentDatabase();
  app->Quit();
  return objects;
}

long long read_with_tools(const std::string& path) {
  run({"mdb-schema", path}, false);
  const std::string list = run({"mdb-queries", "-L", "-1", path}, true);
  long long n = 0;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    if (!name.empty()) {
      run({"mdb-queries", path, name}, false);
      ++n;
    }
    start = end + 1;
  }
  return n;
}

// shared/fixtures/access/apps found upward from this source file (main
// checkout or a worktree below it).
std::string default_folder() {
  for (fs::path dir = fs::path(__FILE__).parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    fs::path candidate = dir / "shared" / "fixtures" / "access" / "apps";
    if (fs::is_directory(candidate)) return candidate.string();
  }
  return "apps";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 && *argv[1] ? std::string(argv[1]) : default_folder();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto ext = e.path().extension().string();
    if (ext == ".accdb" || ext == ".mdb") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no database in %s\n", folder.c_str());
    return 2;
  }
  std::vector<Figures> figures(files.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < files.size(); ++i) {
      auto t0 = Clock::now();
      figures[i].objects = read_with_backend(files[i]);
      auto t1 = Clock::now();
      figures[i].queries = read_with_tools(files[i]);
      auto t2 = Clock::now();
      figures[i].backend_s = std::min(figures[i].backend_s, std::chrono::duration<double>(t1 - t0).count());
      figures[i].tools_s = std::min(figures[i].tools_s, std::chrono::duration<double>(t2 - t1).count());
    }
  }
  std::printf("%-36s %8s %8s %12s %12s %12s %12s\n", "database", "objects", "queries", "backend s", "backend obj/s",
              "mdbtools s", "mdbtools obj/s");
  double tb = 0, tt = 0;
  long long to = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = figures[i];
    std::printf("%-36s %8lld %8lld %12.4f %12.0f %12.4f %12.0f\n", fs::path(files[i]).filename().c_str(), f.objects,
                f.queries, f.backend_s, f.objects / f.backend_s, f.tools_s, f.objects / f.tools_s);
    tb += f.backend_s;
    tt += f.tools_s;
    to += f.objects;
  }
  std::printf("%-36s %8lld %8s %12.4f %12.0f %12.4f %12.0f\n", "total", to, "", tb, to / tb, tt, to / tt);
  std::printf("seconds per database: backend %.4f, mdbtools %.4f (best of %d rounds)\n", tb / double(files.size()),
              tt / double(files.size()), rounds);
  return 0;
}
