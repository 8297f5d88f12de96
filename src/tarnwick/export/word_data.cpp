#include "tarnwick/export/word_data.hpp"

#include <algorithm>
#include <set>

#include "tarnwick/analysis/like_index.hpp"
#include "tarnwick/analysis/name_scope.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/export/word_common.hpp"

namespace tarnwick::exporting {
namespace {

ProcessRow process_row(const sql::Stmt& st) {
  ProcessRow p;
  p.id = st.int64(0);
  p.name = st.text(1);
  p.description = st.text(2);
  p.color = st.is_null(3) ? "#4a90e2" : st.text(3);
  return p;
}

// Table names and lineage targets compare without brackets, lower-cased as SQLite's lower() does.
std::string lineage_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '[' && c != ']') out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

const std::vector<LineageRow> NO_ROWS;
const std::vector<std::string> NO_TARGETS;

}  // namespace

std::vector<ProcessRow> fetch_all_processes(const sql::Db& db) {
  std::vector<ProcessRow> out;
  auto st = db.prepare("SELECT id, name, description, color FROM processes ORDER BY display_order, name");
  while (st.step()) out.push_back(process_row(st));
  return out;
}

std::optional<ProcessRow> fetch_process(const sql::Db& db, std::int64_t process_id) {
  auto st = db.prepare("SELECT id, name, description, color FROM processes WHERE id = ?");
  st.bind(1, process_id);
  if (st.step()) return process_row(st);
  return std::nullopt;
}

std::vector<AttachedObject> fetch_objects(const sql::Db& db, std::int64_t process_id) {
  std::vector<AttachedObject> out;
  auto st = db.prepare(
      "SELECT o.id, o.name, o.kind, op.confidence, op.source, s.display_name, o.source_id "
      "FROM object_processes op JOIN objects o ON o.id = op.object_id JOIN sources s ON s.id = o.source_id "
      "WHERE op.process_id = ? AND op.status = 'accepted' ORDER BY o.kind, o.name");
  st.bind(1, process_id);
  while (st.step()) {
    AttachedObject a;
    a.id = st.int64(0);
    a.name = st.text(1);
    a.kind = st.text(2);
    a.confidence = st.is_null(3) ? 0.0 : st.real(3);
    a.source = st.is_null(4) ? "user" : st.text(4);
    a.source_db = st.text(5);
    a.source_id = st.int64(6);
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<ProcessAnalysis> fetch_analysis(const sql::Db& db, std::int64_t process_id) {
  if (!db.table_exists("process_analysis")) return std::nullopt;
  auto st = db.prepare(
      "SELECT inputs_md, outputs_md, rules_md, flow_md, model, generated_at FROM process_analysis "
      "WHERE process_id = ?");
  st.bind(1, process_id);
  if (!st.step()) return std::nullopt;
  ProcessAnalysis a;
  a.inputs_md = st.opt_text(0);
  a.outputs_md = st.opt_text(1);
  a.rules_md = st.opt_text(2);
  a.flow_md = st.opt_text(3);
  a.model = st.text(4);
  a.generated_at = st.text(5);
  return a;
}

std::vector<IoGroup> fetch_io_summary(const sql::Db& db, std::int64_t process_id, const std::string& direction) {
  std::vector<IoGroup> out;
  if (!db.table_exists("object_io")) return out;
  auto st = db.prepare(
      "SELECT io.mechanism, COALESCE(io.target, '') AS t, COUNT(*) AS n, GROUP_CONCAT(o.name, ' | ') "
      "FROM object_io io JOIN objects o ON o.id = io.object_id "
      "WHERE io.direction = ? AND io.object_id IN "
      "(SELECT object_id FROM object_processes WHERE process_id = ? AND status = 'accepted') "
      "GROUP BY io.mechanism, t ORDER BY io.mechanism, n DESC, t");
  st.bind(1, direction).bind(2, process_id);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.int64(2), st.text(3)});
  return out;
}

std::vector<FindingRow> fetch_findings(const sql::Db& db) {
  std::vector<FindingRow> out;
  try {
    if (!db.table_exists("findings")) return out;
    auto st = db.prepare(
        "SELECT id, detector, severity, object_id, object_name, object_kind, title, detail, related_ids, created_at "
        "FROM findings ORDER BY CASE severity WHEN 'error' THEN 1 WHEN 'warning' THEN 2 ELSE 3 END, detector, "
        "created_at DESC, id");
    while (st.step()) {
      FindingRow f;
      f.id = st.int64(0);
      f.detector = st.text(1);
      f.severity = st.text(2);
      f.object_id = st.opt_int64(3);
      f.object_name = st.text(4);
      f.object_kind = st.text(5);
      f.title = st.text(6);
      f.detail = st.text(7);
      f.related_ids = st.text(8);
      f.created_at = st.text(9);
      out.push_back(std::move(f));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// ---- ObjectData ----

const std::map<std::int64_t, std::string>& ObjectData::descriptions() {
  if (!descriptions_) {
    descriptions_.emplace();
    if (db_.table_exists("object_descriptions")) {
      auto st = db_.prepare("SELECT object_id, description FROM object_descriptions");
      while (st.step()) {
        std::string d = st.text(1);
        if (!d.empty()) (*descriptions_)[st.int64(0)] = std::move(d);
      }
    }
  }
  return *descriptions_;
}

void ObjectData::load_lineage() {
  lineage_.emplace();
  if (!db_.table_exists("object_io")) return;
  // A row's target is a name read or written by its object: it denotes the
  // table of that name in the object's database, or the one a link of that
  // database leads to; never a same-named table elsewhere in the estate.
  const analysis::NameScope scope(db_);
  auto st = db_.prepare(
      "SELECT io.object_id, o.name, o.kind, io.mechanism, COALESCE(io.evidence, ''), io.direction, "
      "COALESCE(io.target, ''), o.source_id FROM object_io io JOIN objects o ON o.id = io.object_id "
      "WHERE io.direction IN ('input', 'output') ORDER BY o.kind, o.name, io.id");
  while (st.step()) {
    if (lineage_key(st.text(6)).empty()) continue;  // an empty table name never asks for it
    for (const auto& key : scope.resolve(st.int64(7), st.text(6))) {
      auto& entry = (*lineage_)[key];
      LineageRow row{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4)};
      (st.text(5) == "output" ? entry.producers : entry.consumers).push_back(std::move(row));
    }
  }
}

const std::vector<LineageRow>& ObjectData::table_producers(std::int64_t source_id, const std::string& table_name) {
  if (!lineage_) load_lineage();
  auto it = lineage_->find({source_id, analysis::table_name_key(table_name)});
  return it == lineage_->end() ? NO_ROWS : it->second.producers;
}

const std::vector<LineageRow>& ObjectData::table_consumers(std::int64_t source_id, const std::string& table_name) {
  if (!lineage_) load_lineage();
  auto it = lineage_->find({source_id, analysis::table_name_key(table_name)});
  return it == lineage_->end() ? NO_ROWS : it->second.consumers;
}

void ObjectData::load_query_targets() {
  query_targets_.emplace();
  if (!db_.table_exists("object_io")) return;
  std::unordered_map<std::int64_t, std::pair<std::set<std::string>, std::set<std::string>>> sets;
  auto st = db_.prepare(
      "SELECT io.object_id, io.direction, io.target FROM object_io io JOIN objects o ON o.id = io.object_id "
      "WHERE o.kind = 'query' AND io.target IS NOT NULL AND io.target <> ''");
  while (st.step()) {
    auto dir = st.text(1);
    auto& pair = sets[st.int64(0)];
    if (dir == "input") pair.first.insert(st.text(2));
    else if (dir == "output") pair.second.insert(st.text(2));
  }
  for (auto& [id, pair] : sets)
    (*query_targets_)[id] = {std::vector<std::string>(pair.first.begin(), pair.first.end()),
                             std::vector<std::string>(pair.second.begin(), pair.second.end())};
}

const std::vector<std::string>& ObjectData::query_targets(std::int64_t object_id, bool input) {
  if (!query_targets_) load_query_targets();
  auto it = query_targets_->find(object_id);
  if (it == query_targets_->end()) return NO_TARGETS;
  return input ? it->second.inputs : it->second.outputs;
}

Json ObjectData::form_properties(std::int64_t object_id) {
  auto st = db_.prepare("SELECT properties FROM objects WHERE id = ?");
  st.bind(1, object_id);
  if (st.step() && !st.is_null(0)) {
    try {
      Json props = parse_json(st.text(0));
      if (props.is_object()) return props;
    } catch (const std::exception&) {
    }
  }
  return Json::object();
}

void ObjectData::load_form_modules() {
  form_modules_.emplace();
  auto st = db_.prepare(
      "SELECT id, name, LENGTH(COALESCE(content, '')), source_id FROM objects WHERE kind = 'module' "
      "AND name LIKE 'Form!_%' ESCAPE '!' ORDER BY id");
  while (st.step())
    form_modules_->try_emplace({st.int64(3), st.text(1)}, FormModule{st.int64(0), st.text(1), st.int64(2)});
}

std::optional<FormModule> ObjectData::form_module(std::int64_t source_id, const std::string& form_name) {
  if (!form_modules_) load_form_modules();
  auto it = form_modules_->find({source_id, "Form_" + form_name});
  if (it == form_modules_->end()) return std::nullopt;
  return it->second;
}

void ObjectData::load_form_texts() {
  form_texts_.emplace();
  auto st = db_.prepare(
      "SELECT id, name, LOWER(COALESCE(content, '')), LOWER(COALESCE(properties, '')), source_id FROM objects "
      "WHERE kind IN ('form', 'report')");
  while (st.step()) form_texts_->push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4)});
}

std::vector<std::string> ObjectData::parent_forms(const std::string& name, std::int64_t object_id) {
  if (name.empty()) return {};
  if (!form_texts_) load_form_texts();
  std::string pattern = ascii_lower(name);
  // Parents are forms and reports of the object's own database.
  std::optional<std::int64_t> source;
  for (const auto& f : *form_texts_)
    if (f.id == object_id) source = f.source;
  std::set<std::string> names;
  for (const auto& f : *form_texts_) {
    if (f.id == object_id || names.count(f.name) || (source && f.source != *source)) continue;
    if (analysis::like_contains(f.content_lower, pattern) || analysis::like_contains(f.properties_lower, pattern))
      names.insert(f.name);
  }
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (out.size() == 10) break;
    out.push_back(n);
  }
  return out;
}

}  // namespace tarnwick::exporting
