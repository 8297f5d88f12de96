// Memory of the JSON export: peak resident memory of exporting a small and a
// large synthetic project, each in its own child process, so that the figure
// of one does not carry into the other.
//
//   bench_export_json_memory [small=1000] [large=100000]
//
// Projects: tables of 10 columns (properties as a scan writes them), forms
// with a control list, queries with their SQL, modules with 40 lines of code,
// one edge per form. The export is written to a file in a temporary folder.
// Printed per size: objects, file size, seconds, and the growth of peak
// resident memory during the export (KiB).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarnwick/cli/export_json.hpp"
#include "tarnwick/storage/store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void generate(const std::string& path, long objects) {
  tarnwick::storage::ProjectStore(path).init("Bench");
  tarnwick::sql::Db db(path, false);
  db.exec("PRAGMA synchronous=OFF");
  tarnwick::sql::transaction(db, [&] {
    db.exec("INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
            "scan_status) VALUES ('Synth', 'Synth.accdb', 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
    auto ins = db.prepare("INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
                          "VALUES (1, ?, ?, ?, ?, ?, ?)");
    auto edge = db.prepare("INSERT INTO edges (source_obj_id, target_obj_id, edge_kind, confidence) VALUES (?, ?, 'uses_table', 1.0)");
    std::string code;
    for (int i = 0; i < 40; ++i) code += "    Debug.Print \"Ligne " + std::to_string(i) + " du module\"\r\n";
    long made = 0, last_table = 0;
    for (long i = 0; made < objects; ++i) {
      const std::string n = std::to_string(i);
      auto add = [&](const char* kind, const std::string& name, std::optional<std::int64_t> parent,
                     std::optional<std::string> props, std::optional<std::string> content) {
        ins.bind(1, kind).bind(2, name).bind(3, name).bind(4, parent).bind(5, props).bind(6, content);
        ins.run();
        ins.reset();
        ++made;
        return db.last_insert_id();
      };
      last_table = add("table", "Table" + n, std::nullopt, R"({"link_type": "local", "linked": false, "row_count": 120})", std::nullopt);
      for (int c = 0; c < 10 && made < objects; ++c)
        add("column", "Colonne" + std::to_string(c), last_table,
            R"({"type": "TEXT", "size": 50, "nullable": true, "ordinal": )" + std::to_string(c + 1) + R"(, "source": "dao"})",
            std::nullopt);
      if (made < objects) {
        const auto form = add("form", "Formulaire" + n, std::nullopt, R"({"record_source": "Table)" + n + R"(", "controls_count": 2})",
                              R"([{"name": "txtA", "type": 109, "source": "Colonne0"}, {"name": "lbl", "type": 100, "source": ""}])");
        edge.bind(1, form).bind(2, last_table);
        edge.run();
        edge.reset();
      }
      if (made < objects) add("query", "Requete" + n, std::nullopt, std::nullopt, "SELECT * FROM Table" + n + " WHERE Colonne1 = 'x';");
      if (made < objects) add("module", "Module" + n, std::nullopt, R"({"lines": 40, "vbe_type": 1})", code);
    }
  });
}

// In a child: generate, export, print one line.
void measure(long objects, const fs::path& dir) {
  const std::string project = (dir / ("synth_" + std::to_string(objects) + ".twproj")).string();
  const std::string out = (dir / ("synth_" + std::to_string(objects) + ".json")).string();
  generate(project, objects);
  tarnwick::sql::Db db = tarnwick::sql::Db::open_read_only(project);
  const long before = peak_kib();
  const auto t0 = Clock::now();
  tarnwick::cli::JsonExportStats stats;
  {
    std::ofstream f(out, std::ios::binary);
    stats = tarnwick::cli::write_project_json(db, f, false);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const long after = peak_kib();
  std::printf("objets=%-8lld fichier=%8.1f Mo  %.2f s  pic memoire avant=%ld Kio apres=%ld Kio croissance=%ld Kio\n",
              static_cast<long long>(stats.objects), fs::file_size(out) / 1048576.0, secs, before, after, after - before);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const long small = argc > 1 ? std::atol(argv[1]) : 1000;
  const long large = argc > 2 ? std::atol(argv[2]) : 100000;
  std::string tmpl = (fs::temp_directory_path() / "tw_bench_json_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  for (long n : {small, large}) {
    const pid_t pid = fork();
    if (pid == 0) {
      measure(n, dir);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
