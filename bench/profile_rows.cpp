// The data profile against a plain read of the same rows.
//
//   bench_profile_rows [folder] [rounds]      every database under folder (default $TARNWICK_FIXTURES):
//                                             CPU of mdb::Database::for_each_row alone, then of
//                                             profile::profile_database, best of `rounds` (default 3)
//   bench_profile_rows --synthetic N          one generated table of N rows (six columns of every kind and
//                                             a relation to a 100-row parent) profiled from memory: CPU per
//                                             row and peak resident memory; run with growing N to see the
//                                             memory stay flat
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "estate.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/profile/profiler.hpp"

namespace fs = std::filesystem;
using estate::cpu_seconds;
using namespace tarnwick;

namespace {

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

profile::DatabasePlan plan_of(const mdb::Database& db, const fs::path& path) {
  profile::DatabasePlan plan;
  plan.path = path.string();
  for (const auto& e : db.catalog()) {
    if (e.type != 1 || e.name.rfind("MSys", 0) == 0) continue;
    profile::TablePlan t;
    t.name = e.name;
    plan.tables.push_back(t);
  }
  return plan;
}

int fixtures(const fs::path& folder, int rounds) {
  std::vector<fs::path> files = estate::databases_below(folder);
  std::erase_if(files, [](const fs::path& f) {
    return mdb::check_header(f.string()).status != mdb::HeaderStatus::ok;
  });
  std::vector<profile::DatabasePlan> plans;
  for (const auto& f : files) {
    try {
      mdb::Database db(f.string());
      plans.push_back(plan_of(db, f));
    } catch (const std::exception&) {
    }
  }
  double best_read = 1e9, best_profile = 1e9;
  unsigned long long values = 0, columns = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = cpu_seconds();
    values = 0;
    for (const auto& p : plans) {
      mdb::Database db(p.path);
      for (const auto& t : p.tables) try {
          db.for_each_row(t.name, [&](const std::vector<mdb::Value>& row) {
            values += row.size();
            return true;
          });
        } catch (const std::exception&) {
        }
    }
    best_read = std::min(best_read, cpu_seconds() - t0);
    t0 = cpu_seconds();
    columns = 0;
    for (const auto& p : plans) {
      try {
        columns += profile::profile_database(p, {}).columns.size();
      } catch (const std::exception&) {
      }
    }
    best_profile = std::min(best_profile, cpu_seconds() - t0);
  }
  std::printf("databases: %zu, values: %llu, columns profiled: %llu\n", plans.size(), values, columns);
  std::printf("read: %.3f s CPU\nprofile: %.3f s CPU\nprofile / read: %.2fx\n", best_read, best_profile,
              best_profile / std::max(best_read, 1e-9));
  return 0;
}

mdb::Column column(const char* name, int type) {
  mdb::Column c;
  c.name = name;
  c.type = type;
  return c;
}

class Generated : public profile::RowSource {
 public:
  explicit Generated(long long n) : n_(n) {}
  bool has_table(std::string_view) const override { return true; }
  std::vector<mdb::Column> columns(std::string_view t) const override {
    if (t == "Parent") return {column("PID", mdb::COL_LONG), column("Label", mdb::COL_TEXT)};
    return {column("ID", mdb::COL_LONG), column("Code", mdb::COL_TEXT), column("Name", mdb::COL_TEXT),
            column("Amount", mdb::COL_DOUBLE), column("Day", mdb::COL_DATETIME), column("Note", mdb::COL_MEMO),
            column("PID", mdb::COL_LONG)};
  }
  void for_each_row(std::string_view t, const std::function<bool(const std::vector<mdb::Value>&)>& fn) const override {
    std::vector<mdb::Value> row(t == "Parent" ? 2 : 7);
    for (auto& v : row) v.null = false;
    const long long n = t == "Parent" ? 100 : n_;
    char buf[64];
    for (long long i = 0; i < n; ++i) {
      if (t == "Parent") {
        row[0].integer = i, row[0].text = std::to_string(i);
        row[1].text = "label " + std::to_string(i);
      } else {
        row[0].integer = i, row[0].text = std::to_string(i);
        row[1].text = i % 7 == 0 ? "NORD" : i % 7 < 4 ? "SUD" : "EST";
        row[2].text = "Client numero " + std::to_string(i * 7919 % 1000003);
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(i % 10007) / 3.0);
        row[3].text = buf;
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld 00:00:00", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
        row[4].text = buf;
        row[5].null = i % 3 != 0;
        row[5].text = row[5].null ? "" : "Remarque libre sur la ligne " + std::to_string(i) + std::string(80, 'x');
        row[6].integer = i % 101, row[6].text = std::to_string(i % 101);  // 100 has no parent
      }
      if (!fn(row)) return;
    }
  }

 private:
  long long n_;
};

int synthetic(long long n) {
  profile::DatabasePlan plan;
  profile::TablePlan parent;
  parent.name = "Parent";
  parent.indexes.push_back({"PrimaryKey", {"PID"}, true, true});
  profile::TablePlan child;
  child.name = "Rows";
  child.indexes.push_back({"PrimaryKey", {"ID"}, true, true});
  plan.tables = {parent, child};
  plan.relations.push_back({true, "r", "Parent", "Rows", {"PID"}, {"PID"}});
  Generated rows(n);
  double t0 = cpu_seconds();
  unsigned long long values = 0;
  for (const auto& t : plan.tables)
    rows.for_each_row(t.name, [&](const std::vector<mdb::Value>& r) {
      values += r.size();
      return true;
    });
  const double generate = cpu_seconds() - t0;
  t0 = cpu_seconds();
  const auto p = profile::profile_rows(plan, rows, {});
  const double profiled = cpu_seconds() - t0;
  long long orphans = 0;
  for (const auto& i : p.issues)
    if (i.rule_id == "orphan_rows") orphans = i.rows_affected;
  std::printf("rows: %lld, values: %llu, orphans: %lld\n", n, values, orphans);
  std::printf("generate only: %.3f s CPU\nprofile (generation included): %.3f s CPU, %.0f ns per value\n", generate,
              profiled, (profiled - generate) * 1e9 / static_cast<double>(std::max(values, 1ULL)));
  std::printf("peak resident memory: %ld kB\n", peak_rss_kb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--synthetic") == 0) return synthetic(std::atoll(argv[2]));
  const auto args = estate::folder_and_rounds(argc, argv, "bench_profile_rows");
  if (!args) return 2;
  return fixtures(args->folder, args->rounds);
}
