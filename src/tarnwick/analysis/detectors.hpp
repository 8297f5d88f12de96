#pragma once
// Quality findings: five detectors over a project file and the runner that
// replaces the content of the findings table with their results.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::analysis {

struct Finding {
  std::string detector;
  std::string severity;
  std::optional<std::int64_t> object_id;
  std::string object_name;
  std::string object_kind;
  std::string title;
  std::string detail;
  std::string related_ids;
};

std::vector<Finding> detect_clone_schemas(sql::Db& db, double threshold = 0.9, int min_columns = 4);
std::vector<Finding> detect_broken_queries(sql::Db& db);
std::vector<Finding> detect_orphan_objects(sql::Db& db);
std::vector<Finding> detect_dead_vba(sql::Db& db);
std::vector<Finding> detect_unused_columns(sql::Db& db);

struct Detector {
  std::string name;
  std::function<std::vector<Finding>(sql::Db&)> run;
};
// The detectors in their running order.
const std::vector<Detector>& ALL_DETECTORS();

// Creates findings when absent, empties it, runs the detectors (a failing one
// is reported and skipped) and inserts every finding in one transaction.
std::vector<Finding> run_all_detectors(sql::Db& db, bool verbose = true, Console& console = process_console(),
                                       const std::vector<Detector>& detectors = ALL_DETECTORS());

// The findings table definition (create if absent).
extern const char* const FINDINGS_SQL;

}  // namespace tarnwick::analysis
