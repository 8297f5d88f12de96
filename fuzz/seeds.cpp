// Writes the seed corpora of the fuzz targets from real Access files:
//   fuzz_seeds <output folder> <database>...
// <output>/storage  every stream of each file's storage tree (designs, macro
//                   rows, DirData, VBA streams) and Access 2000 compound files
// <output>/query    each saved query's MSysQueries rows (query_rows.hpp form)
// <output>/header   the first page of each file
// A file that cannot be read adds what could be read and is named on stderr.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "query_rows.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"

namespace fs = std::filesystem;
using namespace tarnwick::mdb;

namespace {

constexpr size_t MAX_SEED = 256 * 1024;

void write_seed(const fs::path& folder, const std::string& bytes) {
  if (bytes.empty() || bytes.size() > MAX_SEED) return;
  fs::create_directories(folder);
  char name[32];
  std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(bytes));
  std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A raw little-endian integer column value.
long long raw_integer(const std::string& v) {
  long long x = 0;
  for (size_t i = v.size(); i-- > 0;) x = (x << 8) | static_cast<unsigned char>(v[i]);
  return x;
}

void write_streams(const fs::path& folder, const StorageNode& node) {
  if (node.is_stream) write_seed(folder, node.data);
  for (const auto& child : node.children) write_streams(folder, child);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <output folder> <database>...\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::remove_all(out);  // the smoke runs add to it: start afresh
  fs::create_directories(out / "storage");
  fs::create_directories(out / "query");
  fs::create_directories(out / "header");
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    {
      std::ifstream in(path, std::ios::binary);
      std::string page(4096, '\0');
      in.read(page.data(), std::streamsize(page.size()));
      page.resize(size_t(in.gcount()));
      write_seed(out / "header", page);
    }
    try {
      Database db(path);
      try {
        write_streams(out / "storage", read_access_storage(db));
        if (storage_has_table(db, "MSysAccessObjects")) {
          std::vector<std::pair<long long, std::string>> chunks;
          for (const auto& row : storage_read_rows(db, "MSysAccessObjects", {"ID", "Data"}))
            if (row[0] && row[1]) chunks.emplace_back(raw_integer(*row[0]), *row[1]);
          write_seed(out / "storage", storage_join_object_chunks(chunks));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: storage: %s\n", path.c_str(), e.what());
      }
      try {
        for (const auto& [id, rows] : read_query_rows(db)) write_seed(out / "query", fuzz::encode_rows(rows));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: queries: %s\n", path.c_str(), e.what());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    }
  }
  return 0;
}
