#include "tarnwick/migration/assessment.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/lineage/from_reader.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/estate/families.hpp"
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
    out_.push_back({object_id, rule, rule->covered_by_rewrite ? 0.0 : hours, h.evidence, rule->upsizing ? hours : 0.0});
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
  std::string code;
};

}  // namespace

Assessment assess_project(sql::Db& db, const std::string& target, const EffortModel& model) {
  Assessment a;
  a.target = target;
  std::vector<Issue> pending;  // in reading order; sorted by object at the end
  ObjectIssues issues(model, target, pending);
  // Per estimate: its upsizing base and what makes two objects identical.
  std::unordered_map<std::int64_t, double> upsizing_base;
  std::unordered_map<std::int64_t, std::string> signature;
  std::unordered_map<std::int64_t, std::int64_t> object_source;  // estimated object -> its database
  auto add_estimate = [&](std::int64_t id, std::int64_t source, double base, std::string_view kind, std::string_view name,
                          std::string_view content, bool kept_as_is = false) {
    Estimate e;
    e.object_id = id;
    e.base_hours = base;
    a.estimates.push_back(e);
    object_source[id] = source;
    upsizing_base[id] = kept_as_is ? base : base * model.upsizing_review_factor;
    std::string sig(kind);
    sig += '\0';
    sig += tarnwick::ascii_lower(name);
    sig += '\0';
    sig += content;
    signature[id] = std::move(sig);
  };

  // Modules first: their public functions are what queries may call, and
  // Form_/Report_ modules hold the code of their form or report.
  std::vector<ModuleResult> modules;
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> functions;  // by source
  {
    auto st = db.prepare(
        "SELECT id, source_id, name, CASE WHEN json_valid(properties) THEN json_extract(properties, '$.vbe_type') END, "
        "content FROM objects WHERE kind = 'module' ORDER BY id");
    while (st.step()) {
      ModuleResult m{st.int64(0), st.int64(1), st.text(2), match_vba(st.text(4)), st.text(4)};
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
      add_estimate(id, source, form_base_hours(model, report, f.controls.size()), st.text(2), f.name,
                   st.text(4) + '\0' + st.text(5));
      issues.add(id, match_form(f));
      if (!report) forms_by_source[source].push_back({id, std::move(f)});
    }
    for (auto& [source, list] : forms_by_source) {
      std::vector<FormInfo> forms;
      for (auto& [id, f] : list) forms.push_back(f);
      auto depths = subform_depths(forms);
      for (auto& [id, f] : list) {
        int d = depths[f.name];
        if (d > 2) issues.add(id, Hit{"form_subform_chain", evidence_text(f.name + " : " + std::to_string(d) + " niveaux de sous-formulaires")});
      }
    }
  }

  for (auto& m : modules) {
    ModuleSize size;
    size.lines = m.vba.code_lines;
    size.procedures = static_cast<long long>(m.vba.procedures.size());
    for (const auto& p : m.vba.procedures) size.complexities.push_back(p.complexity);
    add_estimate(m.id, m.source, module_base_hours(model, size), "module", m.name, m.code);
    issues.add(m.id, m.vba.hits);
    if (m.vba.record_source_hits.empty()) continue;
    // The code of a form or report: the issue is the form's.
    std::int64_t owner = m.id;
    const std::string lname = lower(m.name);
    if (lname.rfind("form_", 0) == 0) {
      if (auto it = form_ids.find({m.source, lname.substr(5)}); it != form_ids.end()) owner = it->second;
    } else if (lname.rfind("report_", 0) == 0) {
      if (auto it = report_ids.find({m.source, lname.substr(7)}); it != report_ids.end()) owner = it->second;
    }
    issues.add(owner, m.vba.record_source_hits);
  }

  {
    static const std::unordered_set<std::string> none;
    auto st = db.prepare(
        "SELECT id, source_id, name, content, "
        "CASE WHEN json_valid(properties) THEN json_extract(properties, '$.query_type') END "
        "FROM objects WHERE kind = 'query' ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0);
      const std::string sql = tarnwick::valid_utf8(st.text(3));
      auto fn = functions.find(st.int64(1));
      // A pass-through query is the server's own SQL: the Access SQL rules
      // do not read it (its type comes from the catalogue when the scan
      // stored it; else its dialect's marks tell).
      const bool passthrough = !st.is_null(4) && tarnwick::ascii_lower(st.text(4)) == "passthrough";
      std::vector<Hit> hits = passthrough ? std::vector<Hit>{{"query_passthrough", evidence_text(sql)}}
                                          : match_query(sql, target, fn == functions.end() ? none : fn->second);
      // Hidden queries behind forms (~sq_...) keep Access's own names.
      const std::string name = st.text(2);
      if (name.empty() || name[0] != '~') {
        auto n = match_name(name, target);
        hits.insert(hits.end(), n.begin(), n.end());
      }
      add_estimate(id, st.int64(1), query_base_hours(model, lineage::read_table_refs(sql).size(), sql.size()), "query", name, sql);
      issues.add(id, hits);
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
        if (auto p = parse_object(st.text(2)); p && p->is_object()) {
          c.type = str_member(*p, "type");
          c.expression = str_member(*p, "expression");
          auto flag = [&](const char* key) {
            auto it = p->find(key);
            return it != p->end() && it->is_boolean() && it->get<bool>();
          };
          c.hyperlink = flag("hyperlink");
          c.rich_text = flag("rich_text");
          c.append_only = flag("append_only");
        }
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
    auto st = db.prepare("SELECT id, name, properties, source_id FROM objects WHERE kind = 'table' ORDER BY id");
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
      if (!linked) {  // a linked table's columns are the source's, assessed there
        const bool history = std::any_of(t.columns.begin(), t.columns.end(),
                                         [](const ColumnInfo& c) { return version_history_column(c.name); });
        for (const auto& c : t.columns) {
          auto h = match_column(c, target, history);
          hits.insert(hits.end(), h.begin(), h.end());
        }
      }
      if (auto d = data_hits.find(id); d != data_hits.end() && !linked)
        for (const auto& h : d->second)
          if (const Rule* r = find_rule(h.rule_id); r && applies_to(*r, target)) hits.push_back(h);
      std::string shape = t.link_type + '\0' + t.source_kind + '\0' + t.source_db;
      for (const auto& c : t.columns) shape += '\0' + c.name + ':' + c.type;
      add_estimate(id, st.int64(3), table_base_hours(model, linked, t.columns.size()), "table", t.name, shape, true);
      issues.add(id, hits);
    }
  }

  {
    auto st = db.prepare("SELECT id, name, content, source_id FROM objects WHERE kind = 'macro' ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.int64(0);
      if (st.text(1).rfind('~', 0) == 0) continue;  // temporary macros Access leaves behind
      add_estimate(id, st.int64(3), macro_base_hours(model, macro_action_count(st.text(2))), "macro", st.text(1), st.text(2));
      issues.add(id, match_macro(st.text(1), st.text(2)));
    }
  }

  std::sort(a.estimates.begin(), a.estimates.end(),
            [](const Estimate& x, const Estimate& y) { return x.object_id < y.object_id; });
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Issue& x, const Issue& y) { return x.object_id < y.object_id; });
  // Which of identical objects is priced in full: the one of the database
  // that is the reference of the others. With the application families
  // (tarnwick estate) a family's master comes first; then a database whose
  // name does not say it is a copy before one whose name does ("Gestion -
  // Copie" and "Copie de Gestion" sort, and so are scanned, before
  // "Gestion"); then the first scanned.
  std::unordered_map<std::int64_t, std::int64_t> master_of;  // a copy's source -> its master's
  std::unordered_set<std::int64_t> masters, copy_named;
  {
    auto s = db.prepare("SELECT id, display_name FROM sources");
    while (s.step())
      if (estate::copy_named(s.text(1))) copy_named.insert(s.int64(0));
  }
  if (db.table_exists("source_families")) {
    auto f = db.prepare(
        "SELECT f.source_id, f.role, m.source_id FROM source_families f "
        "LEFT JOIN source_families m ON m.family_id = f.family_id AND m.role = 'master'");
    while (f.step()) {
      const std::string role = f.text(1);
      if (role == "master") masters.insert(f.int64(0));
      else if (role == "copy" && !f.is_null(2) && f.int64(2) != f.int64(0)) master_of[f.int64(0)] = f.int64(2);
    }
  }
  auto source_of = [&](std::int64_t id) -> std::int64_t {
    auto s = object_source.find(id);
    return s == object_source.end() ? 0 : s->second;
  };
  std::unordered_map<std::int64_t, std::int64_t> copy_of;
  {
    std::vector<const Estimate*> order;
    for (const auto& e : a.estimates) order.push_back(&e);
    auto rank = [&](const Estimate* e) {
      const std::int64_t s = source_of(e->object_id);
      return std::tuple{masters.count(s) ? 0 : 1, copy_named.count(s) ? 1 : 0, s, e->object_id};
    };
    std::sort(order.begin(), order.end(), [&](const Estimate* x, const Estimate* y) { return rank(x) < rank(y); });
    std::unordered_map<std::string, std::int64_t> first;
    for (const Estimate* e : order) {
      auto [it, fresh] = first.emplace(signature[e->object_id], e->object_id);
      if (!fresh) copy_of[e->object_id] = it->second;
    }
  }
  // A copy of its family's master (role copy) has every object priced as a
  // copy of the master's object of the same kind and name, even where their
  // contents differ in what the family comparison leaves aside.
  if (!master_of.empty()) {
    auto key = [&](std::int64_t id) {  // kind and name: the signature up to its content
      const std::string& sig = signature[id];
      const auto second = sig.find('\0', sig.find('\0') + 1);
      return sig.substr(0, second);
    };
    std::unordered_map<std::int64_t, std::unordered_map<std::string, std::int64_t>> by_name;  // master -> key -> id
    for (const auto& e : a.estimates)
      if (const auto s = source_of(e.object_id); masters.count(s)) by_name[s].emplace(key(e.object_id), e.object_id);
    for (const auto& e : a.estimates) {
      auto m = master_of.find(source_of(e.object_id));
      if (m == master_of.end()) continue;
      auto objects = by_name.find(m->second);
      if (objects == by_name.end()) continue;
      auto twin = objects->second.find(key(e.object_id));
      if (twin == objects->second.end()) continue;  // not in the master: priced in full
      auto priced = copy_of.find(twin->second);    // the master's object may itself copy another family's
      copy_of[e.object_id] = priced == copy_of.end() ? twin->second : priced->second;
    }
  }
  std::unordered_map<std::int64_t, std::pair<double, double>> issue_hours;  // rewrite, upsizing
  std::unordered_map<std::int64_t, long long> blockers;
  for (auto& i : pending) {
    if (copy_of.count(i.object_id)) {
      i.hours *= model.copy_factor;
      i.upsizing_hours *= model.copy_factor;
    }
    issue_hours[i.object_id].first += i.hours;
    issue_hours[i.object_id].second += i.upsizing_hours;
    if (std::string_view(i.rule->severity) == "bloquant") ++blockers[i.object_id];
  }
  for (auto& e : a.estimates) {
    double upsizing = upsizing_base[e.object_id];
    if (auto c = copy_of.find(e.object_id); c != copy_of.end()) {
      e.copy_of = c->second;
      e.base_hours *= model.copy_factor;
      upsizing *= model.copy_factor;
    }
    e.rule_hours = issue_hours[e.object_id].first;
    e.upsizing_hours = upsizing + issue_hours[e.object_id].second;
    e.blockers = blockers[e.object_id];
    e.grade = grade_for(model, e.base_hours + e.rule_hours, e.blockers);
  }
  a.issues = std::move(pending);
  a.scenarios = scenarios_of(a.estimates, model);
  return a;
}

std::vector<Scenario> scenarios_of(const std::vector<Estimate>& estimates, const EffortModel& model) {
  double upsizing = 0.0, rewrite = 0.0;
  for (const auto& e : estimates) {
    upsizing += e.upsizing_hours;
    rewrite += e.base_hours + e.rule_hours;
  }
  auto percent = [](double f) { return std::to_string(static_cast<long long>(f * 100.0 + 0.5)) + " %"; };
  const std::string range = " Fourchette : " + percent(model.range_low) + " a " + percent(model.range_high) +
                            " des heures. Copies identiques d'une autre base comptees a " +
                            percent(model.copy_factor) + ".";
  auto scenario = [&](const char* id, const char* label, const std::string& assumptions, double hours) {
    return Scenario{id, label, assumptions + range, hours, hours * model.range_low, hours * model.range_high};
  };
  return {
      scenario("upsizing", "Migration de la base dorsale (frontal Access conserve)",
               "Tables recreees sur le serveur et donnees reprises ; le frontal Access reste, lie aux tables du "
               "serveur ; requetes, formulaires, etats, macros et modules revus et testes (" +
                   percent(model.upsizing_review_factor) +
                   " de leur reecriture) ; seuls les points qui cassent avec un serveur sont comptes.",
               upsizing),
      scenario("rewrite", "Reecriture du frontal",
               "Tables et donnees migrees ; requetes en vues ou procedures ; formulaires, etats, macros et modules "
               "reecrits dans le nouveau frontal ; les points que la reecriture traite d'elle-meme (Declare, DAO, "
               "SQL assemble...) ne sont pas comptes en plus.",
               rewrite),
  };
}

}  // namespace tarnwick::migration
