#include "tarnwick/migration/assessment.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/lineage/from_reader.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"

namespace tarnwick::migration {

namespace {

std::optional<Json> parse_object(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    Json j = parse_json(text);
    if (j.is_object() || j.is_array()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string str_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

// Tables Access keeps for itself: the data of a multi-valued or attachment
// column (f_<32 hex digits>_<column>), which goes with that column.
bool access_internal_table(std::string_view name) {
  if (name.size() < 36 || name.substr(0, 2) != "f_" || name[34] != '_') return false;
  for (size_t i = 2; i < 34; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Issues of one object: unit effort for the first occurrence of a rule,
// `repeat_factor` of it for the next ones.
class ObjectIssues {
 public:
  ObjectIssues(const EffortModel& model, const std::string& target, std::vector<Issue>& out)
      : model_(model), target_(target), out_(out) {}

  double add(std::int64_t object_id, const std::vector<Hit>& hits) {
    double hours = 0.0;
    for (const auto& h : hits) hours += add(object_id, h);
    return hours;
  }
  double add(std::int64_t object_id, const Hit& h) {
    const Rule* rule = find_rule(h.rule_id);
    if (!rule || !applies_to(*rule, target_)) return 0.0;
    int& seen = seen_[{object_id, rule}];
    double hours = rule_effort(model_, *rule) * (seen ? model_.repeat_factor : 1.0);
    ++seen;
    out_.push_back({object_id, rule, hours, h.evidence});
    return hours;
  }

 private:
  const EffortModel& model_;
  const std::string& target_;
  std::vector<Issue>& out_;
  std::map<std::pair<std::int64_t, const Rule*>, int> seen_;
};

struct ModuleResult {
  std::int64_t id, source;
  std::string name;
  VbaAnalysis vba;
};

}  // namespace

Assessment assess_project(sql::Db& db, const std::string& target, const EffortModel& model) {
  Assessment a;
  a.target = target;
  std::vector<Issue> pending;  // in reading order; sorted by object at the end
  ObjectIssues issues(model, target, pending);
  std::unordered_map<std::int64_t, double> rule_hours;
  auto add_estimate = [&](std::int64_t id, double base) { a.estimates.push_back({id, base, 0.0, 1}); };

  // Modules first: their public functions are what queries may call, and
  // Form_/Report_ modules hold the code of their form or report.
  std::vector<ModuleResult> modules;
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> functions;  // by source
  {
    auto st = db.prepare(
        "SELECT id, source_id, name, CASE WHEN json_valid(properties) THEN json_extract(properties, '$.vbe_type') END, "
        "content FROM objects WHERE kind = 'module' ORDER BY id");
    while (st.step()) {
      ModuleResult m{st.int64(0), st.int64(1), st.text(2), match_vba(st.text(4))};
      const std::int64_t type = st.is_null(3) ? 0 : st.int64(3);
      const std::string lname = lower(m.name);
      const bool document = type == 100 || lname.rfind("form_", 0) == 0 || lname.rfind("report_", 0) == 0;
      if (type != 2 && !document)
        for (const auto& p : m.vba.procedures)
          if (p.is_public && p.is_function) functions[m.source].insert(p.name);
      modules.push_back(std::move(m));
    }
  }

  // Forms and reports, by source and lower-cased name.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> form_ids, report_ids;
  {
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, FormInfo>>> forms_by_source;
    auto st = db.prepare("SELECT id, source_id, kind, name, properties, content FROM objects "
                         "WHERE kind IN ('form', 'report') ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0), source = st.int64(1);
      const bool report = st.text(2) == "report";
      FormInfo f;
      f.name = st.text(3);
      if (auto p = parse_object(st.text(4)); p && p->is_object()) f.record_source = str_member(*p, "record_source");
      if (auto c = parse_object(st.text(5)); c && c->is_array())
        for (const auto& ctl : *c) {
          if (!ctl.is_object()) continue;
          ControlInfo ci;
          ci.name = str_member(ctl, "name");
          ci.source = str_member(ctl, "source");
          if (auto t = ctl.find("type"); t != ctl.end() && t->is_number_integer()) ci.type = t->get<long long>();
          f.controls.push_back(std::move(ci));
        }
      (report ? report_ids : form_ids)[{source, lower(f.name)}] = id;
      add_estimate(id, form_base_hours(model, report, f.controls.size()));
      rule_hours[id] += issues.add(id, match_form(f));
      if (!report) forms_by_source[source].push_back({id, std::move(f)});
    }
    for (auto& [source, list] : forms_by_source) {
      std::vector<FormInfo> forms;
      for (auto& [id, f] : list) forms.push_back(f);
      auto depths = subform_depths(forms);
      for (auto& [id, f] : list) {
        int d = depths[f.name];
        if (d > 2) rule_hours[id] += issues.add(id, Hit{"form_subform_chain", evidence_text(f.name + " : " + std::to_string(d) + " niveaux de sous-formulaires")});
      }
    }
  }

  for (auto& m : modules) {
    ModuleSize size;
    size.lines = m.vba.code_lines;
    size.procedures = static_cast<long long>(m.vba.procedures.size());
    for (const auto& p : m.vba.procedures) size.complexities.push_back(p.complexity);
    add_estimate(m.id, module_base_hours(model, size));
    rule_hours[m.id] += issues.add(m.id, m.vba.hits);
    if (m.vba.record_source_hits.empty()) continue;
    // The code of a form or report: the issue is the form's.
    std::int64_t owner = m.id;
    const std::string lname = lower(m.name);
    if (lname.rfind("form_", 0) == 0) {
      if (auto it = form_ids.find({m.source, lname.substr(5)}); it != form_ids.end()) owner = it->second;
    } else if (lname.rfind("report_", 0) == 0) {
      if (auto it = report_ids.find({m.source, lname.substr(7)}); it != report_ids.end()) owner = it->second;
    }
    rule_hours[owner] += issues.add(owner, m.vba.record_source_hits);
  }

  {
    static const std::unordered_set<std::string> none;
    auto st = db.prepare("SELECT id, source_id, name, content FROM objects WHERE kind = 'query' ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0);
      const std::string sql = tarnwick::valid_utf8(st.text(3));
      auto fn = functions.find(st.int64(1));
      std::vector<Hit> hits = match_query(sql, target, fn == functions.end() ? none : fn->second);
      // Hidden queries behind forms (~sq_...) keep Access's own names.
      const std::string name = st.text(2);
      if (name.empty() || name[0] != '~') {
        auto n = match_name(name, target);
        hits.insert(hits.end(), n.begin(), n.end());
      }
      add_estimate(id, query_base_hours(model, lineage::read_table_refs(sql).size(), sql.size()));
      rule_hours[id] += issues.add(id, hits);
    }
  }

  {
    // Columns and indexes of every table, then the tables.
    std::unordered_map<std::int64_t, std::vector<ColumnInfo>> columns;
    std::unordered_set<std::int64_t> unique;
    {
      auto st = db.prepare("SELECT parent_id, name, properties FROM objects WHERE kind = 'column' AND parent_id IS NOT NULL ORDER BY id");
      while (st.step()) {
        ColumnInfo c;
        c.name = st.text(1);
        if (auto p = parse_object(st.text(2)); p && p->is_object()) c.type = str_member(*p, "type");
        columns[st.int64(0)].push_back(std::move(c));
      }
    }
    {
      auto st = db.prepare("SELECT parent_id, properties FROM objects WHERE kind = 'index' AND parent_id IS NOT NULL");
      while (st.step()) {
        auto p = parse_object(st.text(1));
        if (!p || !p->is_object()) continue;
        auto u = p->find("unique");
        if (u != p->end() && u->is_boolean() && u->get<bool>()) unique.insert(st.int64(0));
      }
    }
    // The blocking data issues of `tarnwick profile` for this target: the
    // rows to fix before a constraint accepts them.
    std::unordered_map<std::int64_t, std::vector<Hit>> data_hits;
    if (db.table_exists("data_issues")) {
      auto d = db.prepare(
          "SELECT object_id, rule_id, rows_affected, message, examples FROM data_issues "
          "WHERE target = ? AND severity = 'bloquant' ORDER BY id");
      d.bind(1, target);
      while (d.step()) {
        std::string examples;
        if (auto j = parse_object(d.text(4)); j && j->is_array())
          for (const auto& e : *j)
            if (e.is_string()) examples += (examples.empty() ? "" : ", ") + e.get<std::string>();
        data_hits[d.int64(0)].push_back(
            {d.text(1), evidence_text(std::to_string(d.int64(2)) + " lignes a corriger : " + d.text(3) +
                                      (examples.empty() ? "" : " (ex. " + examples + ")"))});
      }
    }
    auto st = db.prepare("SELECT id, name, properties FROM objects WHERE kind = 'table' ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0);
      TableInfo t;
      t.name = st.text(1);
      if (access_internal_table(t.name)) continue;
      if (auto p = parse_object(st.text(2)); p && p->is_object()) {
        t.link_type = str_member(*p, "link_type");
        t.source_kind = str_member(*p, "source_kind");
        t.connect = str_member(*p, "connect");
        t.source_db = str_member(*p, "source_db");
        if (auto rc = p->find("row_count"); rc != p->end() && rc->is_number_integer()) t.row_count = rc->get<long long>();
      }
      t.has_unique_index = unique.count(id) > 0;
      if (auto c = columns.find(id); c != columns.end()) t.columns = std::move(c->second);
      const bool linked = !t.link_type.empty() && t.link_type != "local";
      std::vector<Hit> hits = match_table(t, target);
      if (!linked)  // a linked table's columns are the source's, assessed there
        for (const auto& c : t.columns) {
          auto h = match_column(c, target);
          hits.insert(hits.end(), h.begin(), h.end());
        }
      if (auto d = data_hits.find(id); d != data_hits.end() && !linked)
        for (const auto& h : d->second)
          if (const Rule* r = find_rule(h.rule_id); r && applies_to(*r, target)) hits.push_back(h);
      add_estimate(id, table_base_hours(model, linked, t.columns.size()));
      rule_hours[id] += issues.add(id, hits);
    }
  }

  {
    auto st = db.prepare("SELECT id, name, content FROM objects WHERE kind = 'macro' ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0);
      if (st.text(1).rfind('~', 0) == 0) continue;  // temporary macros Access leaves behind
      add_estimate(id, macro_base_hours(model));
      rule_hours[id] += issues.add(id, match_macro(st.text(1), st.text(2)));
    }
  }

  for (auto& e : a.estimates) {
    e.rule_hours = rule_hours[e.object_id];
    e.grade = grade_for(model, e.base_hours + e.rule_hours);
  }
  std::sort(a.estimates.begin(), a.estimates.end(),
            [](const Estimate& x, const Estimate& y) { return x.object_id < y.object_id; });
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Issue& x, const Issue& y) { return x.object_id < y.object_id; });
  a.issues = std::move(pending);
  return a;
}

}  // namespace tarnwick::migration
