// Reads every row of every table of every Access database under a folder,
// first through the file reader (mdb::Database::for_each_row, every value
// complete), then through libmdb (every column bound, long values read in
// full), in the same run. Prints process CPU seconds, best of `rounds`, and
// the ratio.
//
//   bench_jet_rows [folder] [rounds]
// folder defaults to $TARNWICK_FIXTURES (searched recursively); rounds to 3.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "estate.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"

namespace fs = std::filesystem;
using estate::cpu_seconds;

namespace {

// Reads the same set of databases with two readers and compares their CPU time. main collects the
// files below the folder, drops those whose header is not accepted, and in each round runs the
// file reader first and libmdb second. Both functions return the number of values read, which
// shows whether they covered the same amount of data. Tables or files that cannot be read are
// passed over, so one bad database does not stop the run.
unsigned long long read_with_reader(const std::vector<fs::path>& files) {
  unsigned long long values = 0;
  for (const auto& f : files) {
    try {
      tarnwick::mdb::Database db(f.string());
      for (const auto& e : db.catalog()) {
        if (e.type != 1) continue;
        // A failure inside one table ends that table only. Rows delivered before it stay in the
        // count, and the next catalog entry is still read.
        try {
          db.for_each_row(e.name, [&](const std::vector<tarnwick::mdb::Value>& row) {
            values += row.size();
            return true;
          });
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
  }
  return values;
}

unsigned long long read_with_libmdb(const std::vector<fs::path>& files) {
  unsigned long long values = 0;
  for (const auto& f : files) {
    MdbHandle* mdb = mdb_open(f.c_str(), MDB_NOFLAGS);
    if (!mdb) continue;
    if (mdb_read_catalog(mdb, MDB_ANY)) {
      for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE) continue;
        MdbTableDef* t = mdb_read_table(entry);
        if (!t) continue;
        if (mdb_read_columns(t)) {
          // libmdb keeps the addresses of these buffers while fetching, so both vectors get their
          // final size before binding and must not grow afterwards.
          std::vector<std::vector<char>> bound(t->num_cols, std::vector<char>(MDB_BIND_SIZE + 1));
          std::vector<int> lens(t->num_cols);
          // libmdb numbers columns from 1, hence the + 1.
          for (unsigned c = 0; c < t->num_cols; ++c) mdb_bind_column(t, int(c) + 1, bound[c].data(), &lens[c]);
          mdb_rewind_table(t);
          while (mdb_fetch_row(t)) {
            for (unsigned c = 0; c < t->num_cols; ++c) {
              auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, c));
              // For OLE columns the fetch does not deliver the whole value, so it is read
              // separately to match the complete values of the other reader. A length of 0 means
              // there is nothing to read.
              if (col->col_type == MDB_OLE && lens[c] > 0) {
                size_t n = 0;
                // The returned buffer belongs to the caller and is freed at once; only the cost of
                // reading matters.
                free(mdb_ole_read_full(mdb, col, &n));
              }
            }
            values += t->num_cols;
          }
          // The bound buffers die at the end of this block, before the table definition is freed.
          // Clearing the pointers keeps the columns from referring to released memory.
          for (unsigned c = 0; c < t->num_cols; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, c));
            col->bind_ptr = nullptr;
            col->len_ptr = nullptr;
          }
        }
        mdb_free_tabledef(t);
      }
    }
    mdb_close(mdb);
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = estate::folder_and_rounds(argc, argv, "bench_jet_rows");
  if (!args) return 2;
  const fs::path& folder = args->folder;
  const int rounds = args->rounds;
  std::vector<fs::path> files = estate::databases_below(folder);
  // Filtering before the clock starts gives both readers the same list and keeps the header check
  // out of the times.
  std::erase_if(files, [](const fs::path& f) {
    return tarnwick::mdb::check_header(f.string()).status != tarnwick::mdb::HeaderStatus::ok;
  });
  double best_reader = 1e9, best_libmdb = 1e9;
  unsigned long long n_reader = 0, n_libmdb = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = cpu_seconds();
    n_reader = read_with_reader(files);
    // The fastest round is kept, as the one least disturbed by other activity.
    best_reader = std::min(best_reader, cpu_seconds() - t0);
    t0 = cpu_seconds();
    n_libmdb = read_with_libmdb(files);
    best_libmdb = std::min(best_libmdb, cpu_seconds() - t0);
  }
  std::printf("databases: %zu\n", files.size());
  std::printf("reader: %.3f s CPU, %llu values\n", best_reader, n_reader);
  std::printf("libmdb: %.3f s CPU, %llu values\n", best_libmdb, n_libmdb);
  // Above 1 the file reader is faster: 0.5 s against 2.0 s prints 4.00x. The lower bound avoids a
  // division by zero when no time was measured.
  std::printf("libmdb / reader: %.2fx\n", best_libmdb / std::max(best_reader, 1e-9));
  return 0;
}
