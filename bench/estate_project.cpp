// The whole `estate` run (reading the project, fingerprints, families,
// links, evidence of use, dispositions, the writes) on a project file holding
// a synthetic estate (estate_synthetic.hpp). Usage:
// bench_estate_project [databases] (default 10000). Prints the seconds to
// write the project (not part of the run), the run's seconds and the
// families found.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "estate_synthetic.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/estate/estate.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 10000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_estate_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string path = (dir / "parc.twproj").string();

  const auto t0 = Clock::now();
  const bench_estate::Estate estate = bench_estate::make_estate(n, 1);
  storage::ProjectStore(path).init("Bench");
  {
    sql::Db db(path, false);
    db.exec("PRAGMA synchronous=OFF");
    db.exec("BEGIN");
    auto src = db.prepare(
        "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, scan_status) "
        "VALUES (?, ?, 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
    auto obj = db.prepare(
        "INSERT OR IGNORE INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < estate.apps.size(); ++i) {
      src.reset();
      src.bind(1, "Base" + std::to_string(i)).bind(2, (dir / ("Base" + std::to_string(i) + ".accdb")).string()).run();
      const std::int64_t sid = db.last_insert_id();
      const std::string dates = "\"date_created\": \"2019-03-01T10:00:00\", \"date_updated\": \"202" +
                                std::to_string(i % 6) + "-06-0" + std::to_string(1 + i % 9) + "T10:00:00\"";
      for (const auto& o : estate.apps[i]) {
        obj.reset();
        obj.bind(1, sid).bind(2, o.kind).bind(3, o.name).bind(4, o.name).bind_null(5);
        if (o.kind == "table") {
          obj.bind(6, "{\"link_type\": \"local\", \"linked\": false, " + dates + "}").bind_null(7).run();
          if (db.changes() == 0) continue;  // a name drawn twice
          const std::int64_t table = db.last_insert_id();
          size_t at = 0, ordinal = 0;
          while (at < o.text.size()) {
            const size_t nl = o.text.find('\n', at);
            const std::string line = o.text.substr(at, nl - at);
            at = nl == std::string::npos ? o.text.size() : nl + 1;
            const size_t colon = line.find(':');
            obj.reset();
            obj.bind(1, sid).bind(2, "column").bind(3, line.substr(0, colon)).bind(4, line.substr(0, colon)).bind(5, table);
            obj.bind(6, "{\"type\": \"" + line.substr(colon + 1) + "\", \"size\": 0, \"nullable\": true, \"ordinal\": " +
                            std::to_string(++ordinal) + ", \"source\": \"dao\"}");
            obj.bind_null(7).run();
          }
        } else if (o.kind == "form") {
          const size_t sep = o.text.find('\x1e');
          obj.bind(6, "{\"record_source\": \"" + o.text.substr(0, sep) + "\", \"controls_count\": 1, " + dates + "}");
          obj.bind(7, o.text.substr(sep + 1)).run();
        } else if (o.kind == "module") {
          obj.bind(6, "{\"lines\": 50, \"vbe_type\": 1, " + dates + "}").bind(7, o.text).run();
        } else {
          obj.bind(6, "{\"query_type\": \"select\", " + dates + "}").bind(7, o.text).run();
        }
      }
    }
    db.exec("COMMIT");
  }
  const auto t1 = Clock::now();
  estate::EstateOptions options;
  options.today = "2027-01-03";
  const estate::EstateSummary summary = estate::run_estate(path, options);
  const auto t2 = Clock::now();
  size_t several = 0;
  for (const auto& f : summary.families) several += f.members.size() > 1;
  std::printf("%zu databases, %zu objects (%.1f MB project)\n", estate.apps.size(), estate.objects,
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  std::printf("writing the project  %.3f s\n", std::chrono::duration<double>(t1 - t0).count());
  std::printf("estate run           %.3f s\n", std::chrono::duration<double>(t2 - t1).count());
  std::printf("families             %zu (%zu of 2 or more), %zu dormant\n", summary.families.size(), several, summary.dormant);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
