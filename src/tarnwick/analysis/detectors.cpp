#include "tarnwick/analysis/detectors.hpp"

#include <algorithm>
#include <map>

#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

const char* const FINDINGS_SQL = R"(CREATE TABLE IF NOT EXISTS findings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  detector TEXT NOT NULL,
  severity TEXT NOT NULL DEFAULT 'info',
  object_id INTEGER,
  object_name TEXT,
  object_kind TEXT,
  title TEXT NOT NULL,
  detail TEXT,
  related_ids TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);)";

// ---- broken queries ----

std::vector<Finding> detect_broken_queries(sql::Db& db) {
  std::vector<Finding> out;
  auto empty = db.prepare(
      "SELECT o.id, o.name, COALESCE(s.display_name, '') FROM objects o LEFT JOIN sources s ON s.id = o.source_id "
      "WHERE o.kind = 'query' AND (o.content IS NULL OR TRIM(o.content) = '') ORDER BY o.id");
  while (empty.step()) {
    std::string id = std::to_string(empty.int64(0)), name = empty.text(1);
    out.push_back({"broken_query", "error", empty.int64(0), name, "query", "Requete sans SQL : " + name,
                   "Base : " + empty.text(2) + ". Aucun contenu SQL extrait.", id});
  }

  static const Regex statement(R"(\b(SELECT|INSERT|UPDATE|DELETE|TRANSFORM)\b)", Regex::CASELESS);
  auto rest = db.prepare(
      "SELECT o.id, o.name, o.content, COALESCE(s.display_name, '') FROM objects o "
      "LEFT JOIN sources s ON s.id = o.source_id "
      "WHERE o.kind = 'query' AND o.content IS NOT NULL AND TRIM(o.content) != '' ORDER BY o.id");
  while (rest.step()) {
    std::string sql = tarnwick::strip(tarnwick::valid_utf8(rest.text(2)));
    size_t length = utf8_length(sql);
    std::string reason;
    if (length < 10)
      reason = "SQL trop court (" + std::to_string(length) + " cars)";
    else if (tarnwick::istarts_with_ascii(sql, "PARAMETERS") && !statement.test(sql))
      reason = "Contient PARAMETERS mais aucune instruction SQL";
    if (reason.empty()) continue;
    std::string name = rest.text(1);
    out.push_back({"broken_query", "warning", rest.int64(0), name, "query", "Requete suspecte : " + name,
                   "Base : " + rest.text(3) + ". " + reason + ". SQL : " + tarnwick::prefix_chars(sql, 100),
                   std::to_string(rest.int64(0))});
  }

  // Queries the scan could not read at all. Collection-level failures are
  // spelled "queries_...", which a plain '%query%' would miss. A project
  // without scan_errors simply has none.
  try {
    std::vector<Finding> errors;
    auto st = db.prepare(
        "SELECT object_name, phase, error_kind, message FROM scan_errors WHERE error_kind LIKE '%query%' OR error_kind LIKE '%queries%' ORDER BY id");
    while (st.step()) {
      std::string object_name = st.text(0), kind = st.text(2);
      errors.push_back({"broken_query", "error", std::nullopt, object_name.empty() ? "(inconnu)" : object_name, "query",
                        "Erreur scan requete : " + (object_name.empty() ? kind : object_name),
                        "Phase : " + st.text(1) + ", Kind : " + kind + ". " + st.text(3), ""});
    }
    std::move(errors.begin(), errors.end(), std::back_inserter(out));
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace tarnwick::analysis

namespace tarnwick::analysis {

const std::vector<Detector>& ALL_DETECTORS() {
  static const std::vector<Detector> all = {
      {"clone_schema", [](sql::Db& db) { return detect_clone_schemas(db); }},
      {"broken_query", &detect_broken_queries},
      {"orphan_object", &detect_orphan_objects},
      {"dead_vba", &detect_dead_vba},
  };
  return all;
}

std::vector<Finding> run_all_detectors(sql::Db& db, bool verbose, Console& console,
                                       const std::vector<Detector>& detectors) {
  db.exec(FINDINGS_SQL);
  db.exec("DELETE FROM findings");

  std::vector<Finding> all;
  for (const auto& d : detectors) {
    // The console is line based: the progress text and its outcome go out
    // together once the detector has finished.
    std::string line = "[detect] " + d.name + "... ";
    std::vector<Finding> found;
    try {
      found = d.run(db);
    } catch (const std::exception& e) {
      if (verbose) console.out(line + "ERREUR: " + e.what());
      continue;
    }
    if (verbose) {
      std::map<std::string, size_t> counts;
      for (const auto& f : found) ++counts[f.severity];
      std::string summary;
      for (const auto& [severity, n] : counts)
        summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + severity;
      console.out(line + std::to_string(found.size()) + " findings (" + (summary.empty() ? "aucun" : summary) + ")");
    }
    std::move(found.begin(), found.end(), std::back_inserter(all));
  }

  sql::transaction(db, [&] {
    auto insert = db.prepare(
        "INSERT INTO findings (detector, severity, object_id, object_name, object_kind, title, detail, related_ids) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& f : all) {
      insert.reset();
      insert.bind(1, f.detector).bind(2, f.severity).bind(3, f.object_id).bind(4, f.object_name).bind(5, f.object_kind)
          .bind(6, f.title).bind(7, f.detail).bind(8, f.related_ids);
      insert.run();
    }
  });

  if (verbose) {
    console.out("");
    console.out("[detect] Total : " + std::to_string(all.size()) + " findings persistes");
    std::map<std::string, size_t> per_detector;
    for (const auto& f : all) ++per_detector[f.detector];
    for (const auto& [name, n] : per_detector) console.out("  " + name + ": " + std::to_string(n));
  }
  return all;
}

}  // namespace tarnwick::analysis
