// The PowerPoint deck and the Excel workbook of a synthetic project.
// Usage: bench_export_office [objects] [findings] (default 50000 2000).
//
// The generator spreads the objects over the kinds the way a client estate
// does (columns most, then tables, queries, modules, forms, reports,
// macros), with SQL and VBA texts of realistic length, AI descriptions on
// half of them, ten processes with accepted assignments, lineage rows and
// process syntheses. Each export runs in its own child process so that its
// peak memory (maximum resident set) is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;

namespace {

// Builds one synthetic project file, then exports it as a PowerPoint deck and as an Excel
// workbook, reporting time, peak memory and file sizes. generate writes the rows in one
// transaction and closes its connection on return, before measure forks a child for each export.
// Both children read the same project and write beside it in a temporary folder, which main lists
// and then removes. The row mix comes from the object number and from a random generator with a
// fixed seed, so equal arguments give the same project content.
void generate(const std::string& path, size_t objects, size_t findings) {
  std::mt19937_64 rng(42);
  storage::ProjectStore(path).init("Bench Export");
  NullConsole quiet;
  // The migration runs before the inserts, which also fill the description, process and lineage
  // tables.
  storage::migrate_twproj(path, quiet);
  sql::Db db(path, false);
  // Commits no longer wait for the disk. A power cut could damage the file, which does not matter
  // for a project deleted at the end.
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN");
  // 50,000 objects give 50 sources. Below 1,000 the division gives 0, and the minimum of 1 keeps
  // the later rng() % n_sources from dividing by zero.
  const size_t n_sources = std::max<size_t>(1, objects / 1000);
  auto src = db.prepare(
      "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
      "scan_status) VALUES (?, ?, 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
  for (size_t s = 0; s < n_sources; ++s) {
    src.reset();
    src.bind(1, "Base_" + std::to_string(s)).bind(2, "in/Base_" + std::to_string(s) + ".accdb").run();
  }
  // lower(?3) reuses the name already bound as parameter 3, and the plain marks after it continue
  // at 4. Parent, properties and content are therefore parameters 4, 5 and 6.
  auto obj = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
      "VALUES (?, ?, ?, lower(?3), ?, ?, ?)");
  auto desc = db.prepare("INSERT INTO object_descriptions (object_id, description, model) VALUES (?, ?, 'bench')");
  auto assign = db.prepare("INSERT INTO object_processes (object_id, process_id, status) VALUES (?, ?, 'accepted')");
  auto io = db.prepare("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (?, ?, ?, ?)");
  const char* mechs[] = {"sql_read", "sql_insert", "sql_update", "odbc_link", "vba_recordset_read", "output_to"};
  std::string sql_text = "SELECT c.Id, c.Nom, SUM(l.Montant) AS Total FROM Clients AS c INNER JOIN Lignes AS l ON "
                         "c.Id = l.ClientId WHERE l.Date >= #2020-01-01# GROUP BY c.Id, c.Nom ORDER BY Total DESC;";
  // Whole procedures are appended until the text reaches 3,000 bytes, and the modules all share
  // this one text.
  std::string vba;
  while (vba.size() < 3000) vba += "Public Sub Recalc()\r\n  Dim rs As Recordset\r\n  Set rs = CurrentDb.OpenRecordset(\"T\")\r\nEnd Sub\r\n";
  std::int64_t last_table = 0;
  for (size_t i = 0; i < objects; ++i) {
    // Every hundred objects hold 40 columns, 16 tables, 16 queries, 10 modules, 9 forms, 6 reports
    // and 3 macros. Object 140 has r = 40 and is a table.
    const size_t r = i % 100;
    const char* kind = r < 40 ? "column" : r < 56 ? "table" : r < 72 ? "query" : r < 82 ? "module"
                     : r < 91 ? "form" : r < 97 ? "report" : "macro";
    const auto s = static_cast<std::int64_t>(1 + rng() % n_sources);
    obj.reset();
    obj.bind(1, s).bind(2, kind).bind(3, std::string(kind) + "_" + std::to_string(i));
    std::string k(kind);
    // Columns attach to the latest table, so objects 100 to 139 all belong to table_55. Objects 0
    // to 39 come before any table and take the other branch, without a parent.
    if (k == "column" && last_table) {
      obj.bind(4, last_table).bind(5, R"({"type": "Text", "size": 50, "nullable": true, "ordinal": 1, "source": "dao"})")
          .bind_null(6);
    } else {
      obj.bind_null(4);
      // Multiples of 7 become ODBC links: table_42 is linked, table_43 is local.
      if (k == "column" || k == "table")
        obj.bind(5, i % 7 ? R"({"link_type": "local", "linked": false, "row_count": 1200})"
                          : R"({"link_type": "linked_odbc", "linked": true, "source_kind": "ODBC", "source_db": "DSN=ERP/DATABASE=Prod"})")
            .bind_null(6);
      else if (k == "query")
        obj.bind_null(5).bind(6, sql_text + std::string(rng() % 400, ' '));
      else if (k == "module")
        obj.bind(5, R"({"lines": 120, "vbe_type": 1})").bind(6, vba);
      else if (k == "form")
        obj.bind(5, R"({"record_source": "qryClients", "controls_count": 24})").bind(6, "[]");
      else if (k == "macro")
        obj.bind_null(5).bind(6, "Action=\"OpenForm\"\r\nArgument=\"frmMain\"");
      else
        obj.bind_null(5).bind_null(6);
    }
    obj.run();
    // Taken right after the insert, because the description, assignment and lineage inserts below
    // change the last row id.
    const auto id = db.last_insert_id();
    if (k == "table") last_table = id;
    // Columns get no description, process or lineage row.
    if (k == "column") continue;
    if (i % 2 == 0) {
      desc.reset();
      desc.bind(1, id).bind(2, "Objet de gestion des " + std::to_string(i) + " : suivi des commandes clients, "
                                "valorisation des lignes et edition des factures mensuelles.").run();
    }
    if (i % 3 == 0) {
      assign.reset();
      // Process ids run from 1 to 10. No process is inserted here, so these must match the ones
      // the new project already holds.
      assign.bind(1, id).bind(2, static_cast<std::int64_t>(1 + rng() % 10)).run();
      io.reset();
      io.bind(1, id).bind(2, i % 2 ? "input" : "output").bind(3, mechs[rng() % 6]).bind(4, "T").run();
    }
  }
  // SQLite's %.300c repeats the character 300 times, which gives each process a synthesis with a
  // long second line, followed by two short ones.
  db.exec("INSERT INTO process_analysis (process_id, flow_md, model) SELECT id, '# Flux\n' || "
          "printf('%.300c', 'x') || '\nSuite du flux.\nFin.', 'bench' FROM processes");
  // Creates the table when the project does not have it yet and leaves an existing one as it is.
  db.exec(R"(CREATE TABLE IF NOT EXISTS findings (id INTEGER PRIMARY KEY AUTOINCREMENT, detector TEXT NOT NULL,
      severity TEXT NOT NULL DEFAULT 'info', object_id INTEGER, object_name TEXT, object_kind TEXT,
      title TEXT NOT NULL, detail TEXT, related_ids TEXT, created_at TEXT DEFAULT (datetime('now'))))");
  auto fnd = db.prepare(
      "INSERT INTO findings (detector, severity, object_name, object_kind, title, detail, related_ids) "
      "VALUES (?, ?, ?, 'query', ?, ?, '')");
  const char* detectors[] = {"clone_schema", "broken_query", "orphan_object", "dead_vba"};
  const char* severities[] = {"error", "warning", "info", "info"};
  // Detectors take turns, so 2,000 findings give 500 for each. Severities are drawn at random, and
  // info appears twice in the list to make up about half of them.
  for (size_t f = 0; f < findings; ++f) {
    fnd.reset();
    fnd.bind(1, detectors[f % 4]).bind(2, severities[rng() % 4]).bind(3, "query_" + std::to_string(f))
        .bind(4, "Requete orpheline : query_" + std::to_string(f))
        .bind(5, "Base : Base_1. Aucune reference trouvee dans les formulaires, etats, modules ou requetes.").run();
  }
  db.exec("COMMIT");
}

// Runs `fn` in a child process; returns wall seconds and the child's peak memory in MB.
std::pair<double, double> measure(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Exceptions are caught inside the child, so that they end it with status 1 instead of
    // unwinding into its copy of main.
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "echec : %s\n", e.what());
      _exit(1);
    }
    // _exit skips the flush of output buffers inherited from the parent, whose pending lines would
    // otherwise be printed twice when the output goes to a file or pipe.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child. RUSAGE_CHILDREN would give the largest of
  // all children so far, and the second export could show the peak of the first.
  wait4(pid, &status, 0, &usage);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  // Linux reports ru_maxrss in KiB: 204,800 becomes 200.0 MB.
  return {secs, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t objects = argc > 1 ? std::stoul(argv[1]) : 50000;
  const size_t findings = argc > 2 ? std::stoul(argv[2]) : 2000;
  char tmpl[] = "/tmp/tw_bench_export_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir(tmpl);
  const std::string path = (dir / "bench.twproj").string();

  auto t0 = std::chrono::steady_clock::now();
  generate(path, objects, findings);
  std::printf("projet synthetique : %zu objets, %zu alertes (%.1f s, %.1f Mo)\n", objects, findings,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              std::filesystem::file_size(path) / 1048576.0);

  NullConsole quiet;
  auto [pptx_s, pptx_mb] = measure([&] { reports::export_pptx(path, dir, false, quiet); });
  std::printf("export_pptx : %.2f s, memoire max %.1f Mo\n", pptx_s, pptx_mb);
  auto [xlsx_s, xlsx_mb] = measure([&] { reports::export_xlsx(path, dir, false, quiet); });
  std::printf("export_xlsx : %.2f s, memoire max %.1f Mo\n", xlsx_s, xlsx_mb);
  // Whatever the exports left in the folder is listed, without relying on their file names.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() != ".twproj")
      std::printf("  %s : %.1f Mo\n", e.path().filename().c_str(), e.file_size() / 1048576.0);
  std::filesystem::remove_all(dir);
  return 0;
}
