#pragma once
// A synthetic estate: a folder filled with copies of real Access databases
// under distinct names, as a consultant finds on a department share. The
// extraction does the same work on a copy as on its original.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace estate {

namespace fs = std::filesystem;

// An Access database as the scan finds one: .mdb or .accdb, any letter case.
inline bool is_database(const fs::directory_entry& entry) {
  std::string ext = entry.path().extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return entry.is_regular_file() && (ext == ".mdb" || ext == ".accdb");
}

// The databases directly in each folder, sorted by name.
inline std::vector<fs::path> databases_in(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders)
    for (const auto& entry : fs::directory_iterator(folder))
      if (is_database(entry)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The databases anywhere below a folder, sorted by path.
inline std::vector<fs::path> databases_below(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (is_database(entry)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Seconds of CPU this process has used.
// The arguments of the benchmarks that read a folder of databases:
// <folder> [rounds] (the folder defaults to TARNWICK_FIXTURES, the rounds to
// 3). Prints the usage and gives nothing when the folder is missing.
struct FolderRounds {
  fs::path folder;
  int rounds = 3;
};
inline std::optional<FolderRounds> folder_and_rounds(int argc, char** argv, const char* program) {
  const char* env = std::getenv("TARNWICK_FIXTURES");
  FolderRounds out;
  out.folder = argc > 1 ? fs::path(argv[1]) : fs::path(env ? env : "");
  if (argc > 2) out.rounds = std::max(1, std::atoi(argv[2]));
  if (out.folder.empty() || !fs::is_directory(out.folder)) {
    std::fprintf(stderr, "usage: %s <folder> [rounds] (or TARNWICK_FIXTURES)\n", program);
    return std::nullopt;
  }
  return out;
}

inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Fills `target` (created when missing) with `count` copies taken in turn
// from `sources`, named "base_0001_<name>"..., writable like any copy.
// Gives the paths written.
inline std::vector<fs::path> make_estate(const std::vector<fs::path>& sources, const fs::path& target, size_t count) {
  if (sources.empty()) throw std::runtime_error("aucune base source");
  fs::create_directories(target);
  std::vector<fs::path> written;
  for (size_t i = 0; i < count; ++i) {
    const fs::path& from = sources[i % sources.size()];
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "base_%04zu_", i + 1);
    const fs::path to = target / (prefix + from.filename().string());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    written.push_back(to);
  }
  return written;
}

}  // namespace estate
