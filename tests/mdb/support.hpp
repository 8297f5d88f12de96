#pragma once
// Shared helpers of the file-backend tests: fixture paths, an opened file
// backend, scratch copies of fixtures.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/access/file_backend.hpp"

namespace mdbtest {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& relative) { return std::string(TARNWICK_FIXTURES) + "/" + relative; }

inline std::shared_ptr<tarnwick::access::Application> open_app(const std::string& path) {
  tarnwick::access::FileBackend backend;
  auto app = backend.launch({path});
  app->OpenCurrentDatabase(path, "");
  return app;
}

// Name -> SQL of every query whose SQL can be read.
inline std::map<std::string, std::string> query_sql(tarnwick::access::Application& app) {
  std::map<std::string, std::string> out;
  auto defs = app.CurrentDb()->QueryDefs();
  for (long long i = 0; i < defs->Count(); ++i) {
    auto q = defs->Item(i);
    out[q->Name()] = q->SQL();
  }
  return out;
}

// A private scratch folder, removed with the object.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = tarnwick::platform::make_private_folder(fs::temp_directory_path(), "tw_mdb_test_");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace mdbtest
