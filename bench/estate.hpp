#pragma once
// A synthetic estate: a folder filled with copies of real Access databases
// under distinct names, as a consultant finds on a department share. The
// extraction does the same work on a copy as on its original.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace estate {

namespace fs = std::filesystem;

// The .mdb/.accdb files directly in each folder, sorted by name.
inline std::vector<fs::path> databases_in(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".mdb" || ext == ".accdb")) out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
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
