// Data copy throughput of the migration trial against psql's \copy, in one
// run, on a PostgreSQL cluster of the benchmark's own (the tests' helper:
// initdb and pg_ctl in a temporary folder).
//
// Our side is the trial's own COPY path: run_trial (pgtrial/server: schema,
// CREATE TABLE, COPY ... FROM STDIN in one transaction, count(*) compared
// with the rows sent), each value put in COPY text form by append_copy_field
// (pgtrial/data_copy), as copy_rows does for the rows of an Access table. The rows are generated in memory, not read from an
// Access file: the program has no Access writer to build a file of a million
// rows, and the reading of Access files is measured by bench_jet_rows. The
// yardstick is psql's \copy of the same rows from a CSV file into a table of
// the same definition, followed by the same count(*), timed as one psql run.
//
//   bench_pg_copy [rows]      rows defaults to 1000000
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pgtrial/local_postgres.hpp"
#include "tarnwick/pgtrial/data_copy.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/server.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// One generated row: the values as the Access reader hands them over (text
// forms, integers apart), with nulls, an empty memo and characters COPY and
// CSV must escape now and then.
struct Row {
  long long id = 0, active = 0;
  std::string name, amount, created, note;
  bool note_null = false;
};

void make_row(long long i, Row& r) {
  char buf[64];
  r.id = i + 1;
  std::snprintf(buf, sizeof buf, "Client %07lld", i);
  r.name = buf;
  std::snprintf(buf, sizeof buf, "%lld.%04lld", (i * 7919) % 1000000, (i * 31) % 10000);
  r.amount = buf;
  std::snprintf(buf, sizeof buf, "20%02lld-%02lld-%02lld %02lld:%02lld:%02lld", 10 + i % 15, 1 + i % 12, 1 + i % 28,
                i % 24, i % 60, (i * 7) % 60);
  r.created = buf;
  r.active = i % 3 == 0 ? -1 : 0;
  r.note_null = i % 10 == 0;
  switch (i % 4) {
    case 0: r.note = "Commande livree, facture envoyee"; break;
    case 1: r.note = "Relance\tclient \"urgent\", voir C:\\dossiers"; break;
    case 2: r.note = "Ligne 1\r\nLigne 2"; break;
    default: r.note = "Remise de 5 %; paiement a 30 jours"; break;
  }
}

std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

pgtrial::Table bench_table() {
  pgtrial::Table t;
  t.id = 1;
  t.name = "Lignes";
  t.columns = {{"Id", "Long", std::nullopt, false},       {"Nom", "Text", 50, false},
               {"Montant", "Currency", std::nullopt, true}, {"Cree le", "DateTime", std::nullopt, true},
               {"Actif", "Boolean", std::nullopt, false},  {"Note", "Memo", std::nullopt, true}};
  t.indexes = {{"PrimaryKey", {"Id"}, true, true}};
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  testing::LocalPostgres server("bench-pw");
  std::string why;
  if (!server.start(why)) {
    std::fprintf(stderr, "no PostgreSQL cluster: %s\n", why.c_str());
    return 1;
  }

  // The cost of the generated source alone, to tell it from the copy's.
  double generation_cpu = 0;
  {
    const std::clock_t c0 = std::clock();
    Row r;
    std::size_t sink = 0;
    for (long long i = 0; i < rows; ++i) {
      make_row(i, r);
      sink += r.note.size() + r.name.size();
    }
    generation_cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    if (sink == 0) std::printf("empty rows\n");
  }

  pgtrial::Database db;
  db.source_id = 1;
  db.name = "Banc";
  db.tables = {bench_table()};
  const auto plan = pgtrial::build_plan({db});

  // Ours: the trial's data step, rows generated one at a time.
  long long bytes = 0;
  bool with_checks = false;
  pgtrial::TrialOptions options;
  options.dsn = server.socket_dsn();
  options.copy_table = [&](const pgtrial::DatabasePlan&, const pgtrial::Table&, const std::string&,
                           pgtrial::CopySink& sink, pgtrial::ValueChecker& checker) {
    using pgtrial::append_copy_field;
    using pgtrial::CopyForm;
    Row r;
    std::string line;
    for (long long i = 0; i < rows; ++i) {
      make_row(i, r);
      line.clear();
      append_copy_field(line, CopyForm::text, false, "", "", &r.id);
      line += '\t';
      append_copy_field(line, CopyForm::text, false, r.name, "", nullptr);
      line += '\t';
      append_copy_field(line, CopyForm::text, false, r.amount, "", nullptr);
      line += '\t';
      append_copy_field(line, CopyForm::date, false, r.created, "", nullptr);
      line += '\t';
      append_copy_field(line, CopyForm::boolean, false, "", "", &r.active);
      line += '\t';
      append_copy_field(line, CopyForm::text, r.note_null, r.note, "", nullptr);
      line += '\n';
      if (with_checks) {
        checker.add(0, false, "", "", &r.id);
        checker.add(1, false, r.name, "", nullptr);
        checker.add(2, false, r.amount, "", nullptr);
        checker.add(3, false, r.created, "", nullptr);
        checker.add(4, false, "", "", &r.active);
        checker.add(5, r.note_null, r.note, "", nullptr);
      }
      bytes += static_cast<long long>(line.size());
      sink.put(line);
    }
    return std::pair<long long, long long>{rows, rows};
  };
  // Twice: the copy alone, then the copy with its value checks (the run the
  // command makes), each replacing the schema of the one before.
  double plain_s = 0;
  options.check_values = false;
  const auto plain = pgtrial::run_trial(plan, options, [](const std::string&) {});
  for (const auto& r : plain)
    if (r.step == "data") plain_s = r.seconds;
  with_checks = true;
  options.check_values = true;
  bytes = 0;
  const std::clock_t cpu0 = std::clock();
  const auto trial = pgtrial::run_trial(plan, options, [](const std::string&) {});
  const double ours_cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const pgtrial::TrialRow* data = nullptr;
  for (const auto& r : trial)
    if (r.step == "data") data = &r;
  if (!data || data->status != "ok") {
    std::fprintf(stderr, "trial copy failed: %s\n", data ? data->message.c_str() : "no data step");
    for (const auto& r : trial)
      if (r.status != "ok") std::fprintf(stderr, "  %s %s: %s\n", r.step.c_str(), r.object.c_str(), r.message.c_str());
    return 1;
  }

  // Yardstick: the same rows as CSV, loaded by psql's \copy.
  const fs::path csv = server.dir() / "lignes.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    Row r;
    for (long long i = 0; i < rows; ++i) {
      make_row(i, r);
      out << r.id << ',' << csv_field(r.name) << ',' << r.amount << ',' << r.created << ','
          << (r.active ? "true" : "false") << ',' << (r.note_null ? "" : csv_field(r.note)) << '\n';
    }
  }
  const long long csv_bytes = static_cast<long long>(fs::file_size(csv));
  std::vector<std::string> ignored;
  if (!server.query("CREATE TABLE \"Banc\".\"Lignes_csv\" (LIKE \"Banc\".\"Lignes\" INCLUDING ALL)", ignored, why)) {
    std::fprintf(stderr, "yardstick table: %s\n", why.c_str());
    return 1;
  }
  std::string out;
  const auto t0 = std::chrono::steady_clock::now();
  const int status = testing::run({(testing::PG_BIN / "psql").string(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                   "-d", server.socket_dsn(), "-c",
                                   "\\copy \"Banc\".\"Lignes_csv\" FROM '" + csv.string() + "' WITH (FORMAT csv)", "-c",
                                   "SELECT count(*) FROM \"Banc\".\"Lignes_csv\""},
                                  &out, 3600);
  const double psql_s = seconds_since(t0);
  if (status != 0 || std::atoll(out.c_str()) != rows) {
    std::fprintf(stderr, "psql \\copy failed (%d): %s\n", status, out.c_str());
    return 1;
  }
  // Both tables hold the same rows.
  std::vector<std::string> diff;
  server.query(
      "SELECT count(*) FROM ((TABLE \"Banc\".\"Lignes\" EXCEPT ALL TABLE \"Banc\".\"Lignes_csv\") UNION ALL "
      "(TABLE \"Banc\".\"Lignes_csv\" EXCEPT ALL TABLE \"Banc\".\"Lignes\")) d",
      diff, why);

  const double ours_s = data->seconds;
  const double mb = 1024.0 * 1024.0;
  std::printf("rows: %lld (6 columns: integer primary key, varchar(50), numeric(19,4), timestamp, boolean, text with "
              "nulls and escaped characters)\n",
              rows);
  std::printf("source of our side: rows generated in memory, each value through append_copy_field (pgtrial/data_copy), sent by "
              "run_trial's COPY FROM STDIN (pgtrial/server); no Access file read\n");
  std::printf("trial COPY (run_trial data step, COPY + count(*)): %.2f s, %.0f rows/s, %.1f MB/s (%.1f MB of COPY text), "
              "row count %s\n",
              ours_s, rows / ours_s, bytes / mb / ours_s, bytes / mb, data->rows_read == data->rows_written ? "equal" : "DIFFERENT");
  std::printf("  CPU of this process over the trial run: %.2f s, of which %.2f s generating the rows (the source, not "
              "the copy)\n",
              ours_cpu, generation_cpu);
  std::printf("  the same copy without the value checks: %.2f s; the checks (%zu columns, %s) add %.0f %%\n", plain_s,
              data->checks.size(), data->message.c_str(), plain_s > 0 ? (ours_s / plain_s - 1) * 100 : 0.0);
  std::printf("psql \\copy CSV (one psql run: \\copy + count(*)):    %.2f s, %.0f rows/s, %.1f MB/s (%.1f MB of CSV)\n",
              psql_s, rows / psql_s, csv_bytes / mb / psql_s, csv_bytes / mb);
  std::printf("trial with checks / psql time: %.2fx, without: %.2fx; rows differing between the two tables: %s\n", ours_s / psql_s, plain_s / psql_s,
              diff.empty() ? "?" : diff.front().c_str());
  server.stop();
  return 0;
}
