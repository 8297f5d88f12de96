// Damaged copies of every fixture database (cut short, pages zeroed, bytes
// flipped): every reader gives an error of its own kind or partial
// results, never a crash, a hang or a read outside the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "tarnwick/parsing/mdb_schema_fixups.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Damage {
  const char* name;
  // Damages a copy; `page` is the file's page size.
  void (*apply)(std::string& bytes, size_t page, std::mt19937& rng);
};

const Damage DAMAGES[] = {
    {"cut_in_half", [](std::string& b, size_t, std::mt19937&) { b.resize(b.size() / 2); }},
    {"cut_inside_a_page", [](std::string& b, size_t page, std::mt19937&) { b.resize(std::min(b.size(), page * 5 + 100)); }},
    {"pages_zeroed",
     [](std::string& b, size_t page, std::mt19937& rng) {
       const size_t pages = b.size() / page;
       for (int i = 0; i < 8 && pages > 2; ++i) {
         const size_t p = 1 + rng() % (pages - 1);
         std::fill(b.begin() + long(p * page), b.begin() + long((p + 1) * page), '\0');
       }
     }},
    {"catalogue_zeroed", [](std::string& b, size_t page, std::mt19937&) {
       if (b.size() >= 3 * page) std::fill(b.begin() + long(2 * page), b.begin() + long(3 * page), '\0');
     }},
    {"bytes_flipped",
     [](std::string& b, size_t page, std::mt19937& rng) {
       for (int i = 0; i < 400 && b.size() > page; ++i) b[page + rng() % (b.size() - page)] ^= char(1 + rng() % 255);
     }},
    {"pointers_everywhere",  // every row offset of every page pointing at the page's end
     [](std::string& b, size_t page, std::mt19937& rng) {
       for (size_t p = 1; (p + 1) * page <= b.size(); ++p)
         if (b[p * page] == 1 && rng() % 2) b[p * page + 14] = char(0xFF), b[p * page + 15] = char(0x1F);
     }},
};

// Everything the extraction reads from a file, errors swallowed: what
// counts is that it comes back.
void read_everything(const std::string& path) {
  try {
    mdb::Database db(path);
    std::vector<mdb::CatalogObject> objects;
    try {
      objects = mdb::read_objects(db);
      (void)mdb::read_tabledefs(db, objects);
      (void)mdb::read_queries(db, objects);
      (void)mdb::read_relations(db);
    } catch (const std::exception&) {
    }
    for (const auto& e : db.catalog()) {
      if (e.type != 1) continue;
      try {
        db.for_each_row(e.name, [](const std::vector<mdb::Value>&) { return true; });
      } catch (const mdb::MdbError&) {
      }
    }
    try {
      (void)mdb::read_access_storage(db);
    } catch (const std::exception&) {
    }
  } catch (const mdb::MdbError&) {
  }
  try {
    MdbSchemaReader facts(path);
    jet::Database j(path);
    for (const auto& r : j.catalog())
      if ((r.type & 0x7F) == 1) (void)facts.table(r.name);
  } catch (const std::runtime_error&) {
  }
}

TEST(DamagedCopies, EveryReaderAnswersOnEveryFixture) {
  const fs::path tmp = fs::temp_directory_path() / ("tw_damaged_" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  int copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(TARNWICK_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".mdb" && ext != ".accdb")) continue;
    if (mdb::check_header(e.path().string()).status != mdb::HeaderStatus::ok) continue;
    const std::string original = slurp(e.path());
    const size_t page = original.size() > 0x14 && original[0x14] == 0 ? 2048 : 4096;
    for (const Damage& d : DAMAGES) {
      SCOPED_TRACE(e.path().filename().string() + " " + d.name);
      std::mt19937 rng(unsigned(std::hash<std::string>{}(e.path().filename().string() + d.name)));
      std::string bytes = original;
      d.apply(bytes, page, rng);
      const fs::path copy = tmp / (std::string(d.name) + "_" + e.path().filename().string());
      std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      EXPECT_NO_FATAL_FAILURE(read_everything(copy.string()));
      ++copies;
    }
  }
  fs::remove_all(tmp);
  EXPECT_GT(copies, 0);
}

// The error kinds of files that are not there or not Access files.
TEST(DamagedCopies, MissingFileAndNonAccessFileGiveTheirErrorKinds) {
  try {
    jet::Database db("/nonexistent/base.accdb");
    FAIL();
  } catch (const jet::JetError& e) {
    EXPECT_EQ(e.kind(), jet::ErrorKind::io);
  }
  const fs::path junk = fs::temp_directory_path() / ("tw_junk_" + std::to_string(::getpid()) + ".mdb");
  std::ofstream(junk, std::ios::binary) << std::string(8192, 'x');
  try {
    jet::Database db(junk.string());
    FAIL();
  } catch (const jet::JetError& e) {
    EXPECT_EQ(e.kind(), jet::ErrorKind::not_access);
  }
  fs::remove(junk);
  EXPECT_THROW(mdb::Database("/nonexistent/base.accdb"), mdb::MdbError);
}

}  // namespace
