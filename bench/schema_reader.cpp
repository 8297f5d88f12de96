// The schema stage over every Access database under a folder, read through
// ODBC (TARNWICK_SCHEMA_READER=odbc: the registered driver, on Linux the
// mdbtools one, with its fix-ups) and directly from the file (=direct), in
// the same run. Prints process CPU seconds of each, best of `rounds`, and
// the ratio.
//
//   bench_schema_reader [folder] [rounds]
// folder defaults to $TARNWICK_FIXTURES (searched recursively); rounds to 3.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "estate.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace fs = std::filesystem;
using estate::cpu_seconds;

namespace {

// Seconds of CPU for one pass over the files; `tables` counts what was read.
double pass(const char* reader, const std::vector<fs::path>& files, size_t& tables) {
  ::setenv("TARNWICK_SCHEMA_READER", reader, 1);
  tables = 0;
  const double t0 = cpu_seconds();
  for (const auto& f : files) tables += tarnwick::extract_schema(f.string()).tables.size();
  return cpu_seconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = estate::folder_and_rounds(argc, argv, "bench_schema_reader");
  if (!args) return 2;
  const fs::path& folder = args->folder;
  const int rounds = args->rounds;
  const std::vector<fs::path> files = estate::databases_below(folder);
  double odbc = 1e9, direct = 1e9;
  size_t n_odbc = 0, n_direct = 0;
  for (int r = 0; r < rounds; ++r) {
    odbc = std::min(odbc, pass("odbc", files, n_odbc));
    direct = std::min(direct, pass("direct", files, n_direct));
  }
  std::printf("databases: %zu\n", files.size());
  std::printf("odbc:   %.3f s CPU, %zu tables\n", odbc, n_odbc);
  std::printf("direct: %.3f s CPU, %zu tables\n", direct, n_direct);
  std::printf("direct / odbc: %.2f\n", direct / std::max(odbc, 1e-9));
  return 0;
}
