// The Word audit report (and the process dossiers) on synthetic projects.
// Usage: bench_word_report [objects...] (default 5000 10000). Each project has
// 30 processes, 5 lineage rows and 0.2 findings per object (50,000 rows and
// 2,000 findings at 10,000 objects); 80% of the objects are attached to a
// process, so nearly every object gets its entry in the process detail.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Holds one starting point for both clocks; wall_since and cpu_since read the time passed without
// changing it, so they can be called repeatedly.
struct Clock {
  std::chrono::steady_clock::time_point wall;
  std::clock_t cpu;
  static Clock now() { return {std::chrono::steady_clock::now(), std::clock()}; }
  double wall_since() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpu_since() const { return static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

// On Linux ru_maxrss is in kilobytes, so the division gives megabytes. It is a high-water mark
// that never falls: with several sizes in one run, a later figure includes the peaks of the
// earlier ones.
long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Fills a project in one transaction, in the order the rows depend on each other: sources,
// objects, processes, then the links, descriptions, lineage rows and findings that refer to
// objects. The fixed seed repeats the same draws on each run.
void generate(const std::string& path, size_t n_objects) {
  std::mt19937_64 rng(42);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  storage::ProjectStore(path).init("Bench Word");
  NullConsole quiet;
  storage::migrate_twproj(path, quiet);
  sql::Db db(path, false);
  db.exec("PRAGMA synchronous=OFF");
  db.exec(analysis::FINDINGS_SQL);
  db.exec("BEGIN");
  // Leaves the 30 processes inserted below as the only ones, whatever the setup above created.
  db.exec("DELETE FROM processes");
  for (int s = 0; s < 10; ++s)
    db.exec("INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
            "scan_status) VALUES ('Base" + std::to_string(s) + "', 'Base.accdb', 0, '2026-03-01T14:05:09+00:00', "
            "0.0, 0.0, 'ok')");
  auto add = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, properties, content) VALUES (?, ?, ?, lower(?), ?, ?)");
  struct Obj {
    std::int64_t id;
    std::string kind, name;
  };
  // Keeps the id, kind and name of each inserted row, so the later sections can pick objects
  // without querying the database.
  std::vector<Obj> objects;
  std::vector<std::string> tables;
  // Shares: tables 25%, queries 30%, forms 15%, reports 5%, macros 5%, modules 20%.
  const std::pair<const char*, double> shares[] = {{"table", 0.25}, {"query", 0.30}, {"form", 0.15},
                                                   {"report", 0.05}, {"macro", 0.05}, {"module", 0.20}};
  std::vector<std::string> forms;
  // The order of the shares matters. Queries and forms pick from tables, which must already be
  // filled, and modules take their names from the finished list of forms.
  for (const auto& [kind, share] : shares) {
    // Rounded down, so the total can come out slightly below n_objects.
    size_t n = static_cast<size_t>(n_objects * share);
    for (size_t i = 0; i < n; ++i) {
      std::string k = kind, name, props, content;
      if (k == "table") {
        name = "T_" + std::to_string(i);
        props = "{\"link_type\": \"local\", \"linked\": false, \"row_count\": " + std::to_string(pick(100000)) + "}";
        tables.push_back(name);
      } else if (k == "query") {
        name = "Q_" + std::to_string(i);
        content = "SELECT * FROM " + tables[pick(tables.size())];
      } else if (k == "form") {
        // Every tenth form is a subform, named like sfrm SousForm_30.
        name = (i % 10 == 0 ? "sfrm SousForm_" : "frm") + std::to_string(i);
        props = "{\"record_source\": \"" + tables[pick(tables.size())] + "\", \"controls_count\": 12}";
        // Dividing and multiplying by 10 rounds the draw down to a multiple of ten: 37 becomes 30,
        // the number of a subform that exists in this project. The 400 spaces enlarge the content
        // and leave the JSON valid.
        content = "[{\"name\": \"ctl\", \"type\": 112, \"source\": \"sfrm SousForm_" + std::to_string(pick(n) / 10 * 10) +
                  "\"}" + std::string(400, ' ') + "]";
        forms.push_back(name);
      } else if (k == "report") {
        name = (i % 10 == 0 ? "SousEtat_" : "rpt") + std::to_string(i);
      } else if (k == "macro") {
        name = "mcr" + std::to_string(i);
        content = "DoCmd.OpenForm";
      } else {
        // The first modules pair off with the forms and the rest are standalone. At 10,000 objects
        // there are 1,500 forms and 2,000 modules, so modules 1500 to 1999 are named mod1500 to
        // mod1999.
        name = i < forms.size() ? "Form_" + forms[i] : "mod" + std::to_string(i);
        content = std::string(1500, 'x');
      }
      add.reset();
      add.bind(1, static_cast<std::int64_t>(1 + pick(10))).bind(2, k).bind(3, name).bind(4, name);
      // Empty text is stored as NULL. Binding it explicitly also clears the value left by the
      // previous row, because a reset in SQLite does not.
      props.empty() ? add.bind_null(5) : add.bind(5, props);
      content.empty() ? add.bind_null(6) : add.bind(6, content);
      add.run();
      objects.push_back({db.last_insert_id(), k, name});
    }
  }
  for (int p = 0; p < 30; ++p)
    db.exec("INSERT INTO processes (name, description, color, display_order) VALUES ('Process " + std::to_string(p) +
            "', 'Description', '#4a90e2', " + std::to_string(p) + ")");
  // The SELECT gives each process one analysis row. Its texts mix bullets, plain text, numbered
  // items and a heading, so the export meets several kinds of Markdown.
  db.exec("INSERT INTO process_analysis (process_id, inputs_md, outputs_md, rules_md, flow_md, model) "
          "SELECT id, '- Commandes\n- Factures', 'Texte de sortie', '1. Regle\n2. Regle', '## Flux\nEtapes', 'gpt' "
          "FROM processes");
  // The process is looked up by name, and a name without a match would insert nothing. The names
  // bound below must therefore keep the form used when the processes were inserted.
  auto link = db.prepare(
      "INSERT OR REPLACE INTO object_processes (object_id, process_id, source, confidence, status) "
      "SELECT ?, id, 'ai', 0.87, 'accepted' FROM processes WHERE name = ?");
  auto desc = db.prepare("INSERT INTO object_descriptions (object_id, description, model) VALUES (?, ?, 'gpt')");
  for (const auto& o : objects) {
    // True for 0 to 7, which attaches about 80% of the objects to a process.
    if (pick(10) < 8) {
      link.reset();
      link.bind(1, o.id).bind(2, "Process " + std::to_string(pick(30)));
      link.run();
    }
    if (pick(2) == 0) {
      desc.reset();
      desc.bind(1, o.id).bind(2, "Description metier de " + o.name + " pour le rapport d'audit");
      desc.run();
    }
  }
  // The picks below use the literal sizes 4 and 5, which must follow the lengths of these two
  // arrays.
  const char* in_mechs[] = {"sql_read", "vba_recordset_read", "user_form", "odbc_link"};
  const char* out_mechs[] = {"sql_insert", "sql_update", "sql_delete", "vba_recordset_write", "file_export_excel"};
  auto io = db.prepare(
      "INSERT INTO object_io (object_id, direction, mechanism, target, evidence, confidence) VALUES (?, ?, ?, ?, ?, 1.0)");
  // Five rows per object on average. The object is drawn at random, so some have more and some may
  // have none.
  for (size_t r = 0; r < n_objects * 5; ++r) {
    const auto& o = objects[pick(objects.size())];
    bool input = pick(2) == 0;
    std::string target = tables[pick(tables.size())];
    // One target in four is written in brackets, in the evidence text too, so both spellings of a
    // table name reach the report.
    if (pick(4) == 0) target = "[" + target + "]";
    io.reset();
    io.bind(1, o.id).bind(2, input ? "input" : "output").bind(3, input ? in_mechs[pick(4)] : out_mechs[pick(5)]);
    io.bind(4, target).bind(5, "SELECT ... FROM " + target);
    io.run();
  }
  const char* detectors[] = {"clone_schema", "broken_query", "orphan_object", "dead_vba"};
  const char* severities[] = {"error", "warning", "info"};
  auto finding = db.prepare(
      "INSERT INTO findings (detector, severity, object_id, object_name, object_kind, title, detail, related_ids) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, '')");
  // One finding per five objects: 10,000 objects give 2,000.
  for (size_t f = 0; f < n_objects / 5; ++f) {
    const auto& o = objects[pick(objects.size())];
    finding.reset();
    finding.bind(1, detectors[pick(4)]).bind(2, severities[pick(3)]).bind(3, o.id).bind(4, o.name).bind(5, o.kind);
    finding.bind(6, "Constat sur " + o.name).bind(7, "Detail du constat sur " + o.name + " avec un peu de texte.");
    finding.run();
  }
  db.exec("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  // std::stoul throws on an argument that does not start with a number, which ends the program
  // before any file is created.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {5000, 10000};
  auto dir = fs::temp_directory_path() / ("tw_bench_word_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  NullConsole quiet;
  std::printf("%8s %8s %8s %10s %10s %10s %12s %10s %9s\n", "objects", "io_rows", "findings", "report_s",
              "report_cpu", "dossiers_s", "dossiers_cpu", "size_KB", "peak_MB");
  for (size_t n : sizes) {
    auto path = (dir / ("bench_" + std::to_string(n) + ".twproj")).string();
    // Generation ends before the first clock starts. It still counts in the memory peak, which
    // covers the whole life of the process.
    generate(path, n);
    auto t = Clock::now();
    auto stats = exporting::export_report(path, dir / "out", std::nullopt, false, quiet);
    double report_s = t.wall_since(), report_cpu = t.cpu_since();
    // Read before the dossiers are exported, so their memory use stays out of this row's figure.
    long peak_after_report = peak_rss_mb();
    auto t2 = Clock::now();
    exporting::export_processes(path, dir / "dossiers", std::nullopt, false, false, quiet);
    double dossiers_s = t2.wall_since(), dossiers_cpu = t2.cpu_since();
    // The row and finding counts are recomputed from n with the formulas generate uses, and must
    // change with them.
    std::printf("%8zu %8zu %8zu %10.2f %10.2f %10.2f %12.2f %10ju %9ld\n", n, n * 5, n / 5, report_s, report_cpu,
                dossiers_s, dossiers_cpu,
                static_cast<uintmax_t>(fs::file_size(stats.files_written.front()) / 1024), peak_after_report);
    // Shows each line as soon as its size is done, even when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
