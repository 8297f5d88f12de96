#include "tarnwick/export/pptx_figures.hpp"

#include <sstream>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/report_common.hpp"

namespace tarnwick::reports::pptx {
namespace {

std::int64_t count(const sql::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  return st.step() ? st.int64(0) : 0;
}

std::string project_name(const sql::Db& db, const std::filesystem::path& twproj_path) {
  try {
    auto st = db.prepare("SELECT name FROM project LIMIT 1");
    if (st.step() && !st.is_null(0) && !st.text(0).empty()) return st.text(0);
  } catch (const std::exception&) {
  }
  return twproj_path.stem().string();
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void read_process_details(const sql::Db& db, DeckProcess& p, bool has_io, bool has_analysis) {
  auto kinds = db.prepare(
      "SELECT o.kind, COUNT(*) FROM object_processes op JOIN objects o ON o.id = op.object_id "
      "WHERE op.process_id = ? AND op.status = 'accepted' GROUP BY o.kind");
  kinds.bind(1, p.id);
  while (kinds.step()) {
    p.by_kind[kinds.text(0)] = kinds.int64(1);
    p.attached += kinds.int64(1);
  }
  if (has_io) {
    auto io = db.prepare(
        "SELECT direction, COUNT(*), COUNT(DISTINCT mechanism) FROM object_io WHERE object_id IN ("
        "SELECT o.id FROM object_processes op JOIN objects o ON o.id = op.object_id "
        "WHERE op.process_id = ? AND op.status = 'accepted') GROUP BY direction");
    io.bind(1, p.id);
    while (io.step()) {
      if (io.text(0) == "input") {
        p.inputs = io.int64(1);
        p.input_mechanisms = io.int64(2);
      } else if (io.text(0) == "output") {
        p.outputs = io.int64(1);
        p.output_mechanisms = io.int64(2);
      }
    }
  }
  if (has_analysis) {
    auto flow = db.prepare("SELECT flow_md FROM process_analysis WHERE process_id = ?");
    flow.bind(1, p.id);
    if (flow.step()) p.flow_summary = flow_summary(flow.text(0));
  }
}

}  // namespace

std::string flow_summary(const std::string& flow_md) {
  std::istringstream in(flow_md);
  std::string line, joined;
  int kept = 0;
  while (kept < 3 && std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (kept++) joined += ' ';
    joined += line;
  }
  if (utf8_length(joined) > 250) joined = utf8_prefix(joined, 247) + "...";
  return joined;
}

DeckFigures read_deck_figures(const sql::Db& db, const std::filesystem::path& twproj_path) {
  DeckFigures f;
  f.project_name = project_name(db, twproj_path);
  try {
    auto st = db.prepare("SELECT COALESCE(client, '') FROM project LIMIT 1");
    if (st.step()) f.client = st.text(0);
  } catch (const std::exception&) {
    f.client.clear();  // a project table without a client
  }
  const bool has_io = db.table_exists("object_io");
  const bool has_analysis = db.table_exists("process_analysis");

  auto procs = db.prepare(
      "SELECT id, name, COALESCE(description, ''), COALESCE(color, '#4a90e2') FROM processes "
      "ORDER BY display_order, name");
  while (procs.step()) {
    DeckProcess p;
    p.id = procs.int64(0);
    p.name = procs.text(1);
    p.description = procs.text(2);
    p.color = procs.text(3);
    f.processes.push_back(std::move(p));
  }

  f.all_objects = count(db, "SELECT COUNT(*) FROM objects");
  // The objects a reader knows: columns and indexes belong to their table.
  f.total_objects =
      count(db, "SELECT COUNT(*) FROM objects WHERE kind IN ('table', 'query', 'form', 'report', 'macro', 'module')");
  auto kinds = db.prepare("SELECT kind, COUNT(*) FROM objects GROUP BY kind");
  while (kinds.step()) f.by_kind[kinds.text(0)] = kinds.int64(1);
  f.sources = count(db, "SELECT COUNT(*) FROM sources");
  if (has_io) {
    f.inputs = count(db, "SELECT COUNT(*) FROM object_io WHERE direction = 'input'");
    f.outputs = count(db, "SELECT COUNT(*) FROM object_io WHERE direction = 'output'");
  }
  if (db.table_exists("object_descriptions")) f.descriptions = count(db, "SELECT COUNT(*) FROM object_descriptions");
  if (has_analysis) f.syntheses = count(db, "SELECT COUNT(*) FROM process_analysis");

  try {
    if (db.table_exists("findings")) {
      auto st = db.prepare("SELECT detector, severity, title, detail FROM findings ORDER BY " +
                           severity_rank_sql("severity") + ", detector, created_at DESC");
      while (st.step()) {
        DeckFinding d{st.text(0), st.text(1), st.text(2), st.text(3)};
        if (st.is_null(1) || d.severity == "info")
          ++f.infos;
        else if (d.severity == "error")
          ++f.errors;
        else if (d.severity == "warning")
          ++f.warnings;
        f.findings.push_back(std::move(d));
      }
    }
  } catch (const sql::Error&) {
    f.findings.clear();  // an unreadable findings table counts as none
    f.errors = f.warnings = f.infos = 0;
  }

  for (auto& p : f.processes) read_process_details(db, p, has_io, has_analysis);
  return f;
}

}  // namespace tarnwick::reports::pptx
