// Generator of a synthetic estate (see estate.hpp):
//
//   bench_make_estate <target folder> <count> <source folder>...
//
// e.g. bench_make_estate /tmp/parc 300 ../shared/fixtures/access/apps ../shared/fixtures/access/format
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "estate.hpp"

// Checks the arguments, gathers the databases directly inside the source folders and has
// make_estate copy them in turn until the count is reached. Bad arguments return 2, and a failure
// while reading or copying returns 1.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage : bench_make_estate <dossier cible> <nombre> <dossier source>...\n");
    return 2;
  }
  char* end = nullptr;
  const long count = std::strtol(argv[2], &end, 10);
  // The whole argument must be a number: "300x" stops at the x and is refused, and an empty
  // argument gives 0, which is below 1.
  if (*end != '\0' || count < 1) {
    std::fprintf(stderr, "nombre invalide : %s\n", argv[2]);
    return 2;
  }
  try {
    std::vector<std::filesystem::path> folders(argv + 3, argv + argc);
    const auto written = estate::make_estate(estate::databases_in(folders), argv[1], static_cast<size_t>(count));
    std::printf("%zu bases ecrites dans %s\n", written.size(), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERREUR : %s\n", e.what());
    return 1;
  }
  return 0;
}
