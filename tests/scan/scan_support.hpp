#pragma once
// Shared by the scan tests: a private temporary folder, an extraction double
// whose records are built in the test, and row reading from a project file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/parsing/extractor.hpp"

namespace scan_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-scan-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file(const std::string& name, const std::string& bytes = "x") const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path path_;
};

// Returns, per database file name, the records built by the test; a
// function may also throw (an extraction failing outright) or act on disk.
class FakeExtractor : public tarnwick::Extractor {
 public:
  struct Db {
    std::function<tarnwick::SchemaExtractResult()> schema = [] { return tarnwick::empty_schema_result(); };
    std::function<tarnwick::ComExtractResult()> com = [] { return tarnwick::empty_com_result(); };
  };
  std::map<std::string, Db> dbs;
  std::vector<std::pair<std::string, double>> com_calls;  // path, timeout

  tarnwick::SchemaExtractResult extract_schema(const std::string& path, tarnwick::Console&) override {
    return db(path).schema();
  }
  tarnwick::ComExtractResult extract_com(const std::string& path, double timeout, tarnwick::Console&) override {
    com_calls.emplace_back(path, timeout);
    return db(path).com();
  }

 private:
  Db& db(const std::string& path) { return dbs[fs::path(path).filename().string()]; }
};

// Every row of a query, columns joined with " | ", NULL written as NULL.
inline std::vector<std::string> rows(const tarnwick::sql::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db.prepare(sql);
  while (st.step()) {
    std::string line;
    for (int i = 0; i < st.columns(); ++i) {
      if (i) line += " | ";
      line += st.is_null(i) ? "NULL" : st.text(i);
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace scan_test
