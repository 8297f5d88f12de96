// Inserting objects through ProjectStore versus a bare prepared-statement
// insert of the same rows into the same schema, in one transaction each.
//
//   bench_store_insert [objects=1000000] [rounds=2]
//
// Rows: tables with 19 columns each (properties as a scan writes them, a few
// accented names). The bare insert binds values computed beforehand
// (normalized names, JSON texts), so it is SQLite's own floor; the store
// computes them per row as the scan's calls make it do. Best of `rounds`.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tarnwick/storage/store.hpp"

namespace fs = std::filesystem;
using tarnwick::Json;
using Clock = std::chrono::steady_clock;

namespace {

// With its own row, a table accounts for 1 + 19 = 20 objects, the figure make_data divides by.
constexpr int kColumnsPerTable = 19;

const char* kColumnNames[kColumnsPerTable] = {
    "Id",          "Code",   "Libellé", "Date Création", "Montant HT", "Montant TTC", "Taux TVA",
    "Quantité",    "Statut", "Commentaire", "Réf Client", "Réf Projet", "Début",        "Fin",
    "Responsable", "Équipe", "Coût",    "Actif",         "Modifié le"};

// The table vectors run in parallel and share the index t. The column vectors are indexed by
// ordinal and hold one entry for each of the 19 columns, because every table reuses the same
// column set.
struct Data {
  std::vector<std::string> table_names;
  std::vector<Json> table_props;
  std::vector<Json> column_props;  // one per ordinal
  // Precomputed for the bare insert.
  std::vector<std::string> table_norm, table_text, column_norm, column_text;
};

// Builds the rows of both runs before any clock starts. run_store reads the names and Json values,
// run_bare the normalized names and JSON texts made from them, so the two insert the same rows.
Data make_data(long objects) {
  Data d;
  // Rounds up so that the tables can hold the requested count: 21 objects give (21 + 19) / 20 = 2
  // tables. The insert loops then stop at the exact count, which leaves the last table with fewer
  // columns.
  long tables = (objects + kColumnsPerTable) / (kColumnsPerTable + 1);
  for (long t = 0; t < tables; ++t) {
    char name[64];
    // One name in ten has an accented capital, so normalization also meets text outside ASCII.
    std::snprintf(name, sizeof name, t % 10 == 0 ? "Tbl Écritures %06ld" : "T_Clients_%06ld", t);
    d.table_names.emplace_back(name);
    Json p = Json::object();
    p["link_type"] = "local";
    p["linked"] = false;
    // Scatters the counts without a random generator, so repeated runs see the same values: t = 13
    // gives 102947 % 100000 = 2947.
    p["row_count"] = (t * 7919) % 100000;
    d.table_props.push_back(std::move(p));
  }
  for (int c = 0; c < kColumnsPerTable; ++c) {
    Json p = Json::object();
    // Ordinals 1, 4, 7 and so on (c divisible by 3) are Long of size 4, the others Text of size
    // 255.
    p["type"] = c % 3 ? "Text" : "Long";
    p["size"] = c % 3 ? 255 : 4;
    p["nullable"] = c != 0;
    p["ordinal"] = c + 1;
    p["source"] = "dao";
    d.column_props.push_back(std::move(p));
  }
  for (size_t t = 0; t < d.table_names.size(); ++t) {
    d.table_norm.push_back(tarnwick::normalize_name(d.table_names[t]));
    d.table_text.push_back(tarnwick::json_text(d.table_props[t]));
  }
  for (int c = 0; c < kColumnsPerTable; ++c) {
    d.column_norm.push_back(tarnwick::normalize_name(kColumnNames[c]));
    d.column_text.push_back(tarnwick::json_text(d.column_props[c]));
  }
  return d;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Process CPU time: steadier than wall time on a loaded machine.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// main takes the minimum of each field separately, so a best pair may combine the wall time of one
// round with the CPU time of another.
struct Timing {
  double wall = 0, cpu = 0;
};

// Times the rows as they go through ProjectStore. Creating the project and its source is committed
// before the clocks start, so the measured part holds the object inserts and their commit.
Timing run_store(const fs::path& path, const Data& d, long objects) {
  tarnwick::storage::ProjectStore store(path);
  store.init("Bench");
  auto src = store.add_source("Bench", "bench.accdb", 0);
  store.commit();
  auto t0 = Clock::now();
  double c0 = cpu_now();
  long n = 0;
  // Both loops test n, so the run can end inside a table: 25 objects are table 0 with its 19
  // columns, then table 1 with 4.
  for (size_t t = 0; t < d.table_names.size() && n < objects; ++t) {
    auto tid = store.add_object(src, "table", d.table_names[t], std::nullopt, d.table_props[t]);
    ++n;
    for (int c = 0; c < kColumnsPerTable && n < objects; ++c, ++n)
      store.add_object(src, "column", kColumnNames[c], tid, d.column_props[c]);
  }
  store.commit();
  Timing tm{seconds_since(t0), cpu_now() - c0};
  // The count is checked after the times are taken and costs nothing in the result. A mismatch is
  // reported on stderr and the benchmark goes on.
  if (store.stats()["objects"] != n) std::fprintf(stderr, "store: wrong row count\n");
  return tm;
}

// Inserts the rows with one prepared statement on a new file. Schema, source row and statement are
// ready before the clocks start; BEGIN and COMMIT fall inside the timed part.
Timing run_bare(const fs::path& path, const Data& d, long objects) {
  fs::remove(path);
  tarnwick::sql::Db db(path.string());
  db.exec(tarnwick::storage::base_schema_sql());
  db.exec("INSERT INTO sources (display_name, original_path, size_bytes, scanned_at) VALUES ('Bench', 'b', 0, 'x')");
  std::int64_t src = db.last_insert_id();
  auto st = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content)"
      " VALUES (?, ?, ?, ?, ?, ?, NULL)");
  auto t0 = Clock::now();
  double c0 = cpu_now();
  // Without an explicit transaction SQLite would commit after each row, and the run would mostly
  // measure commits.
  db.exec("BEGIN");
  long n = 0;
  // Inserts one row and returns its rowid, which the caller passes back as the parent of the
  // table's columns.
  auto insert = [&](const char* kind, const std::string& name, const std::string& norm,
                    std::optional<std::int64_t> parent, const std::string& props) {
    sqlite3_stmt* s = st.handle();
    sqlite3_bind_int64(s, 1, src);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
    // unchanged through the step. The strings here belong to d, column_names or literals, which
    // outlive the loop.
    sqlite3_bind_text(s, 2, kind, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 4, norm.data(), static_cast<int>(norm.size()), SQLITE_STATIC);
    // sqlite3_reset keeps old bindings, so the null has to be bound explicitly. Otherwise a table
    // row would inherit the parent of the column inserted before it.
    if (parent)
      sqlite3_bind_int64(s, 5, *parent);
    else
      sqlite3_bind_null(s, 5);
    sqlite3_bind_text(s, 6, props.data(), static_cast<int>(props.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) std::fprintf(stderr, "bare: %s\n", sqlite3_errmsg(db.handle()));
    sqlite3_reset(s);
    return db.last_insert_id();
  };
  // Converted once, since passing the char pointers to insert would build a temporary string per
  // row.
  const std::vector<std::string> column_names(kColumnNames, kColumnNames + kColumnsPerTable);
  for (size_t t = 0; t < d.table_names.size() && n < objects; ++t) {
    auto tid = insert("table", d.table_names[t], d.table_norm[t], std::nullopt, d.table_text[t]);
    ++n;
    for (int c = 0; c < kColumnsPerTable && n < objects; ++c, ++n)
      insert("column", column_names[c], d.column_norm[c], tid, d.column_text[c]);
  }
  db.exec("COMMIT");
  return {seconds_since(t0), cpu_now() - c0};
}

}  // namespace

int main(int argc, char** argv) {
  long objects = argc > 1 ? std::atol(argv[1]) : 1000000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  // The process id in the name keeps simultaneous runs out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("tw_bench_store_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Data d = make_data(objects);

  // Starting values far above a real time, so the first round replaces them.
  Timing best_bare{1e300, 1e300}, best_store{1e300, 1e300};
  for (int r = 0; r < rounds; ++r) {
    Timing b = run_bare(dir / "bare.twproj", d, objects);
    Timing s = run_store(dir / "store.twproj", d, objects);
    std::printf("round %d: bare %.3f s (cpu %.3f s), store %.3f s (cpu %.3f s)\n", r + 1, b.wall, b.cpu, s.wall, s.cpu);
    best_bare = {std::min(best_bare.wall, b.wall), std::min(best_bare.cpu, b.cpu)};
    best_store = {std::min(best_store.wall, s.wall), std::min(best_store.cpu, s.cpu)};
  }
  std::printf("objects: %ld (best of %d rounds)\n", objects, rounds);
  std::printf("bare prepared insert: %.0f objects/s wall, %.0f objects/s cpu\n", objects / best_bare.wall,
              objects / best_bare.cpu);
  std::printf("ProjectStore:         %.0f objects/s wall, %.0f objects/s cpu\n", objects / best_store.wall,
              objects / best_store.cpu);
  // Above 1 the store is slower: 3.0 s against 2.0 s prints 1.50x.
  std::printf("store / bare: %.2fx wall, %.2fx cpu (target <= 1.5x)\n", best_store.wall / best_bare.wall,
              best_store.cpu / best_bare.cpu);
  fs::remove_all(dir);
  return 0;
}
