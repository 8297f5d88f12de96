// Throughput of the enrichment run against the local chat-completions test
// server answering every request after a fixed delay (default 200 ms):
// 1,000 objects in batches of 10 with 1, 4 and 8 workers. Prints objects per
// second, the speed-up over one worker (goal: 4 workers at least 3.5x) and
// checks that the descriptions written equal the descriptions returned.
// Usage: bench_ai_enrich_throughput [objects] [delay_ms]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/ai/chat_server.hpp"
#include "tarnwick/ai/openai_client.hpp"
#include "tarnwick/ai/pipeline.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;

namespace {

// Builds one synthetic project per worker count, runs the enrichment on it against an in-process
// chat server, and compares throughput. generate fills the project with alternating tables and
// queries, and main then times enrich_project alone. The server callback and the loop share one
// atomic counter of returned descriptions, which is matched with the rows found in the project
// afterwards. The one-worker run has to come first, because the later speed-ups are divided by its
// rate.
void generate(const std::string& path, int objects) {
  storage::ProjectStore(path).init("Bench");
  sql::Db db(path, false);
  db.exec("BEGIN");
  db.exec("INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
          "scan_status) VALUES ('Bench', 'Bench.accdb', 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
  auto obj = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
      "VALUES (1, ?, ?, lower(?), ?, ?, ?)");
  // Even numbers make tables and odd ones make queries on the table just before: i = 0 gives tbl0,
  // i = 1 gives qry1 reading tbl0. Columns come on top of the requested count, so 1,000 objects
  // also bring 500 x 8 = 4,000 column rows.
  for (int i = 0; i < objects; ++i) {
    const bool table = i % 2 == 0;
    const std::string name = (table ? "tbl" : "qry") + std::to_string(i);
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    obj.reset();
    obj.bind(1, table ? "table" : "query").bind(2, name).bind(3, name).bind_null(4).bind_null(5);
    if (table) obj.bind_null(6); else obj.bind(6, "SELECT * FROM tbl" + std::to_string(i - 1) + " WHERE Id > 0");
    obj.run();
    if (!table) continue;
    // Read before the columns go in, since each insert replaces the last row id.
    const auto parent = db.last_insert_id();
    for (int c = 0; c < 8; ++c) {
      obj.reset();
      obj.bind(1, "column").bind(2, "Col" + std::to_string(c)).bind(3, "col").bind(4, parent)
          .bind(5, "{\"ordinal\": " + std::to_string(c + 1) + "}").bind_null(6);
      obj.run();
    }
  }
  // Committed first because the migration is given the path, not this connection, and must find
  // the rows in the file.
  db.exec("COMMIT");
  NullConsole quiet;
  storage::migrate_twproj(path, quiet);
}

}  // namespace

int main(int argc, char** argv) {
  const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 200;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_ai_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;

  // Atomic because replies may be built on other threads while several workers have requests open.
  std::atomic<long> returned{0};
  testing::ChatServer server([&](const Json& request) {
    testing::ChatReply reply = testing::auto_reply(request);
    returned += static_cast<long>(parse_json(reply.content)["descriptions"].size());
    return reply;
  });
  server.set_delay(std::chrono::milliseconds(delay_ms));

  std::printf("enrich: %d objets, batches de 10, reponse du serveur en %d ms\n", objects, delay_ms);
  std::printf("%8s %10s %12s %9s %14s\n", "workers", "secondes", "objets/s", "x 1 wkr", "desc ecrites");
  double base = 0.0;
  bool consistent = true;
  for (int workers : {1, 4, 8}) {
    // A file for each worker count, so that no run finds descriptions left by the previous one.
    const std::string path = (dir / ("bench_" + std::to_string(workers) + ".twproj")).string();
    generate(path, objects);
    ai::OpenAIOptions options;
    options.api_key = "sk-bench";
    options.base_url = server.base_url();
    ai::OpenAIClient client(options);
    ai::EnrichConfig config;
    config.workers = workers;
    config.verbose = false;
    NullConsole quiet;
    // The server outlives the loop, so its count restarts with each run.
    returned = 0;
    const auto start = std::chrono::steady_clock::now();
    const ai::EnrichStats stats = ai::enrich_project(path, client, config, quiet);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sql::Db db(path, false);
    auto st = db.prepare("SELECT COUNT(*) FROM object_descriptions");
    st.step();
    const long written = static_cast<long>(st.int64(0));
    // With batches of 10 and a 200 ms delay, 1,000 objects need 100 requests: one worker takes at
    // least 20 s, or 50 objects/s at best, and four take at least 5 s.
    const double rate = stats.total_objects / seconds;
    if (workers == 1) base = rate;
    std::printf("%8d %10.2f %12.1f %9.2f %7ld / %-6ld%s\n", workers, seconds, rate, rate / base, written, returned.load(),
                written == returned.load() && stats.errors == 0 ? "" : "  ECART");
    // One mismatch or enrichment error in any run makes the exit code 1, even if later runs agree.
    consistent = consistent && written == returned.load() && stats.errors == 0;
  }
  std::filesystem::remove_all(dir);
  return consistent ? 0 : 1;
}
