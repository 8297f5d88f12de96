#pragma once
// What the Word documents read from a project file. Per-process reads are
// plain queries; what every object entry needs (descriptions, lineage rows
// keyed by normalised target, query targets, form code modules, the
// form and report texts searched for parents) is loaded once per document
// run on first use, so that a report's time grows linearly with the project.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::exporting {

struct ProcessRow {
  std::int64_t id = 0;
  std::string name;
  std::string description;  // "" when absent
  std::string color;        // "#4a90e2" when absent
};

struct AttachedObject {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  // Of the link to a process; none for an object listed by its application
  // (no judgement attached it).
  std::optional<double> confidence = 0.0;
  std::string source;       // origin of the link ("user" when absent)
  std::string source_db;    // display name of the object's source
  std::int64_t source_id = 0;
};

struct ProcessAnalysis {
  std::optional<std::string> inputs_md, outputs_md, rules_md, flow_md;
  std::string model;
  std::string generated_at;
};

// One object_io row seen from the table it names.
struct LineageRow {
  std::int64_t object_id = 0;
  std::string name;
  std::string kind;
  std::string mechanism;
  std::string evidence;
};

struct FormModule {
  std::int64_t id = 0;
  std::string name;
  std::int64_t code_length = 0;  // characters
};

// One (mechanism, target) group of a process's lineage rows in one direction.
struct IoGroup {
  std::string mechanism;
  std::string target;  // "" when absent
  std::int64_t count = 0;
  std::string names;  // object names joined by " | "
};

struct FindingRow {
  std::int64_t id = 0;
  std::string detector;
  std::string severity;
  std::optional<std::int64_t> object_id;
  std::string object_name;
  std::string object_kind;
  std::string title;
  std::string detail;
  std::string related_ids;
  std::string created_at;
};

// Processes by display_order then name. Throws when `processes` is missing.
std::vector<ProcessRow> fetch_all_processes(const sql::Db& db);
std::optional<ProcessRow> fetch_process(const sql::Db& db, std::int64_t process_id);
// Accepted links of a process, ordered by kind then name. Throws when
// `object_processes` is missing.
std::vector<AttachedObject> fetch_objects(const sql::Db& db, std::int64_t process_id);
// The synthesis of a process, or nothing (also without `process_analysis`).
std::optional<ProcessAnalysis> fetch_analysis(const sql::Db& db, std::int64_t process_id);
// Lineage rows of a process's accepted objects in one direction ("input" or
// "output"), grouped by mechanism and target, by mechanism then count descending.
std::vector<IoGroup> fetch_io_summary(const sql::Db& db, std::int64_t process_id, const std::string& direction);
// Every finding: errors, then warnings, then the rest; by detector, newest
// first. Empty when the table is missing or unreadable.
std::vector<FindingRow> fetch_findings(const sql::Db& db);

// The per-object reads of the object blocks.
class ObjectData {
 public:
  explicit ObjectData(const sql::Db& db) : db_(db) {}
  const sql::Db& db() const { return db_; }

  // Object id -> AI description (empty ones left out).
  const std::map<std::int64_t, std::string>& descriptions();
  // Rows that write (producers) or read (consumers) the table named
  // `table_name` of database `source_id`: rows of objects of that database,
  // and of databases whose resolved links lead to it.
  const std::vector<LineageRow>& table_producers(std::int64_t source_id, const std::string& table_name);
  const std::vector<LineageRow>& table_consumers(std::int64_t source_id, const std::string& table_name);
  // Distinct non-empty targets of a query's rows in one direction, sorted.
  const std::vector<std::string>& query_targets(std::int64_t object_id, bool input);
  // The object's properties JSON; an empty object when absent or invalid.
  Json form_properties(std::int64_t object_id);
  // The module "Form_<name>" of database `source_id`.
  std::optional<FormModule> form_module(std::int64_t source_id, const std::string& form_name);
  // Up to 10 names of other forms and reports of the same database whose
  // content or properties contain `name` (SQL LIKE '%name%' on lower-cased texts), sorted.
  std::vector<std::string> parent_forms(const std::string& name, std::int64_t object_id);

 private:
  struct TableLineage {
    std::vector<LineageRow> producers, consumers;
  };
  struct QueryTargets {
    std::vector<std::string> inputs, outputs;
  };
  struct FormText {
    std::int64_t id;
    std::string name;
    std::string content_lower, properties_lower;
    std::int64_t source = 0;
  };
  void load_lineage();
  void load_query_targets();
  void load_form_modules();
  void load_form_texts();

  const sql::Db& db_;
  std::optional<std::map<std::int64_t, std::string>> descriptions_;
  std::optional<std::map<std::pair<std::int64_t, std::string>, TableLineage>> lineage_;
  std::optional<std::unordered_map<std::int64_t, QueryTargets>> query_targets_;
  std::optional<std::map<std::pair<std::int64_t, std::string>, FormModule>> form_modules_;
  std::optional<std::vector<FormText>> form_texts_;
};

}  // namespace tarnwick::exporting
