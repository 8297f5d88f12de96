// VBA decoding speed on the fixture applications: the storage tree is read
// once per database, then every module (dir records, decompression, code
// page decoding, editor lines) is decoded repeatedly.
//   bench_vba_decode [folder of .mdb/.accdb] [repetitions]
// The folder defaults to $TARNWICK_FIXTURES/apps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "tarnwick/parsing/mdb/vba_project.hpp"

namespace fs = std::filesystem;
using namespace tarnwick::mdb;
using clock_type = std::chrono::steady_clock;

// Reads the storage trees into memory first, then times only the decoding, so disk access stays
// out of the speed figures.
int main(int argc, char** argv) {
  const char* fixtures = std::getenv("TARNWICK_FIXTURES");
  if (argc < 2 && !fixtures) {
    std::fprintf(stderr, "usage: bench_vba_decode <folder> [repetitions] (or set TARNWICK_FIXTURES)\n");
    return 2;
  }
  // An explicit folder wins over the environment variable. Subfolders are not searched.
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(fixtures) / "apps";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 50;
  std::vector<std::pair<std::string, StorageNode>> trees;
  double read_s = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string ext = e.path().extension().string();
    // The comparison is case-sensitive, so a file ending in .MDB is skipped.
    if (ext != ".accdb" && ext != ".mdb") continue;
    const auto t0 = clock_type::now();
    try {
      const tarnwick::mdb::Database db(e.path().string());
      trees.emplace_back(e.path().filename().string(), read_access_storage(db));
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "%s: %s\n", e.path().filename().c_str(), ex.what());
    }
    read_s += std::chrono::duration<double>(clock_type::now() - t0).count();
  }
  size_t modules = 0, source_bytes = 0, stored_bytes = 0;
  // An untimed pass that gathers the sizes for the report. A tree without the VBA storage gives a
  // null pointer and adds nothing to stored_bytes.
  for (const auto& [name, root] : trees) {
    VbaProject p = read_vba_project(root);
    modules += p.components.size();
    for (const auto& c : p.components) source_bytes += c.source_bytes;
    if (const StorageNode* vba = storage_find(root, "VBA/VBAProject/VBA"))
      for (const auto& s : vba->children) stored_bytes += s.data.size();
  }
  const auto t0 = clock_type::now();
  // Adds up modules over all repetitions: 40 modules decoded 50 times make 2,000, and in 0.5 s
  // that is 4,000 modules/s. source_bytes covers one pass, hence the factor reps in the MB/s
  // figure.
  size_t decoded = 0;
  for (int r = 0; r < reps; ++r)
    for (const auto& [name, root] : trees) decoded += read_vba_project(root).components.size();
  const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("databases: %zu, modules: %zu, VBA source: %.2f MB (stored compressed with p-code: %.2f MB)\n", trees.size(),
              modules, source_bytes / 1e6, stored_bytes / 1e6);
  std::printf("storage tree read (libmdb): %.3f s for all databases\n", read_s);
  std::printf("decode x%d: %.3f s -> %.0f modules/s, %.1f MB/s of VBA source\n", reps, s, decoded / s,
              source_bytes * static_cast<double>(reps) / 1e6 / s);
  return 0;
}
