// Writes the seed corpora of the fuzz targets from real Access files:
//   fuzz_seeds <output folder> <database>...
// <output>/storage  every stream of each file's storage tree (designs, macro
//                   rows, DirData, VBA streams) and Access 2000 compound files
// <output>/design   the Blob stream of each form and report (every design grammar)
// <output>/storage_jet3  the rows Access 97 keeps its objects in: designs and
//                   macro rows of MSysObjects (LvExtra), designs and module
//                   blobs of MSysModules2 (Form, Module)
// <output>/query    each saved query's MSysQueries rows (query_rows.hpp form)
// <output>/sql      each saved query's SQL text, rebuilt from those rows
// <output>/header   the first page of each file
// <output>/encryption  the encryption structure of each encrypted .accdb
//                   (the bytes after its length at 0x299)
// <output>/tabledef, row, long_value  the file reader's inputs (jet_input.hpp)
// A file that cannot be read adds what could be read and is named on stderr.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "jet_input.hpp"
#include "query_rows.hpp"
#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/jet/usage_map.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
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

// Forms/<n>/Blob and Reports/<n>/Blob.
void write_designs(const fs::path& folder, const StorageNode& root) {
  for (const char* container : {"Forms", "Reports"})
    if (const StorageNode* c = storage_child(root, container))
      for (const auto& object : c->children)
        if (const StorageNode* blob = storage_child(object, "Blob"); blob && blob->is_stream) write_seed(folder, blob->data);
}

// The file reader's corpora: each table's definition bytes, a few of its
// stored rows with its column layout, and its long-value fields over the
// file's first pages.
void write_jet_seeds(const fs::path& out, const tarnwick::jet::Database& db) {
  namespace jet = tarnwick::jet;
  const bool jet3 = db.header().jet3();
  std::string first_pages;
  for (uint32_t p = 1; p < std::min<uint32_t>(db.file().page_count(), 48); ++p) first_pages += *db.file().page(p);
  for (const auto& r : db.catalog()) {
    if ((r.type & 0x7F) != 1) continue;
    const std::string bytes = jet::tabledef_bytes(db.file(), r.table_page());
    write_seed(out / "tabledef", std::string(1, char(jet3)) + bytes);
    const jet::TableDef t = db.table_def(r.table_page());
    int rows = 0;
    for (uint32_t pg : jet::usage_map_pages(db.file(), t.usage_map)) {
      const jet::Page page = db.file().page(pg);
      if ((*page)[0] != jet::PAGE_DATA) continue;
      for (const auto& slot : jet::page_rows(*page, jet3)) {
        if (slot.deleted || slot.size == 0 || rows >= 3) continue;
        const std::string_view row = std::string_view(*page).substr(slot.start, slot.size);
        write_seed(out / "row", fuzz_jet::encode_row_input(t, jet3, row));
        std::vector<jet::Field> fields;
        if (!jet3 && jet::crack_row(row, t, jet3, fields))
          for (size_t c = 0; c < fields.size(); ++c)
            if ((t.columns[c].type == jet::T_MEMO || t.columns[c].type == jet::T_OLE) && fields[c].data.size() >= 12)
              write_seed(out / "long_value", std::string(fields[c].data.substr(0, 12)) + first_pages);
        ++rows;
      }
      if (rows >= 3) break;
    }
  }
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
  fs::create_directories(out / "design");
  fs::create_directories(out / "storage_jet3");
  fs::create_directories(out / "query");
  fs::create_directories(out / "sql");
  fs::create_directories(out / "header");
  fs::create_directories(out / "encryption");
  for (const char* d : {"tabledef", "row", "long_value"}) fs::create_directories(out / d);
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    {
      std::ifstream in(path, std::ios::binary);
      std::string page(4096, '\0');
      in.read(page.data(), std::streamsize(page.size()));
      page.resize(size_t(in.gcount()));
      write_seed(out / "header", page);
      if (page.size() > 0x29B && tarnwick::mdb::check_header_bytes(page, path).status == HeaderStatus::office_encrypted) {
        const size_t len = static_cast<unsigned char>(page[0x299]) | (static_cast<unsigned char>(page[0x29A]) << 8);
        if (0x29B + len <= page.size()) write_seed(out / "encryption", page.substr(0x29B, len));
      }
    }
    try {
      Database db(path);
      try {
        const StorageNode root = read_access_storage(db);
        write_streams(out / "storage", root);
        write_designs(out / "design", root);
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
        if (db.jet().header().jet3()) {
          for (const auto& row : storage_read_rows(db, "MSysObjects", {"LvExtra"}))
            if (row[0]) write_seed(out / "storage_jet3", *row[0]);
          if (storage_has_table(db, "MSysModules2"))
            for (const auto& row : storage_read_rows(db, "MSysModules2", {"Form", "Module"}))
              for (const auto& v : row)
                if (v) write_seed(out / "storage_jet3", *v);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: Access 97 objects: %s\n", path.c_str(), e.what());
      }
      try {
        write_jet_seeds(out, db.jet());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: tables: %s\n", path.c_str(), e.what());
      }
      try {
        for (const auto& [id, rows] : read_query_rows(db)) {
          write_seed(out / "query", fuzz::encode_rows(rows));
          write_seed(out / "sql", rebuild_query_sql(rows));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: queries: %s\n", path.c_str(), e.what());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    }
  }
  return 0;
}
