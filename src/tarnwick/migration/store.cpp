#include "tarnwick/migration/store.hpp"

#include <cstdio>
#include <map>

#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::migration {

std::string hours_text(double hours) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", hours);
  return buf;
}

std::string target_label(const std::string& target) {
  if (target == "sqlserver") return "SQL Server";
  if (target == "postgresql") return "PostgreSQL";
  return target;
}

void ensure_tables(sql::Db& db) {
  db.exec(storage::MIGRATION_SQL);
  storage::add_missing_columns(db);
}

void save_assessment(sql::Db& db, const Assessment& a, const EffortModel& model) {
  sql::transaction(db, [&] {
    auto rule = db.prepare(
        "INSERT OR REPLACE INTO migration_rules (rule_id, target, category, severity, title, advice, effort_hours) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : rule_catalogue()) {
      rule.reset();
      rule.bind(1, r.id).bind(2, r.target).bind(3, r.category).bind(4, r.severity).bind(5, r.title).bind(6, r.advice)
          .bind(7, rule_effort(model, r))
          .run();
    }
    db.prepare("DELETE FROM migration_issues WHERE target = ?").bind(1, a.target).run();
    db.prepare("DELETE FROM migration_estimates WHERE target = ?").bind(1, a.target).run();
    auto issue = db.prepare(
        "INSERT INTO migration_issues (target, object_id, rule_id, category, severity, effort_hours, evidence) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& i : a.issues) {
      issue.reset();
      issue.bind(1, a.target).bind(2, i.object_id).bind(3, i.rule->id).bind(4, i.rule->category)
          .bind(5, i.rule->severity).bind(6, i.hours).bind(7, i.evidence)
          .run();
    }
    auto est = db.prepare(
        "INSERT INTO migration_estimates (target, object_id, base_hours, rule_hours, grade, upsizing_hours, copy_of) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& e : a.estimates) {
      est.reset();
      est.bind(1, a.target).bind(2, e.object_id).bind(3, e.base_hours).bind(4, e.rule_hours).bind(5, e.grade)
          .bind(6, e.upsizing_hours).bind(7, e.copy_of)
          .run();
    }
    db.prepare("DELETE FROM migration_scenarios WHERE target = ?").bind(1, a.target).run();
    auto sc = db.prepare(
        "INSERT INTO migration_scenarios (target, scenario, label, hours, hours_low, hours_high, assumptions) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& x : a.scenarios) {
      sc.reset();
      sc.bind(1, a.target).bind(2, x.id).bind(3, x.label).bind(4, x.hours).bind(5, x.low).bind(6, x.high)
          .bind(7, x.assumptions)
          .run();
    }
  });
}

namespace {
bool table_exists(const sql::Db& db, const char* name) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, name);
  return st.step();
}
}  // namespace

bool has_assessment(const sql::Db& db, const std::string& target) {
  if (!table_exists(db, "migration_estimates")) return false;
  auto st = db.prepare("SELECT 1 FROM migration_estimates WHERE ? = '' OR target = ? LIMIT 1");
  st.bind(1, target).bind(2, target);
  return st.step();
}

std::string assessed_target(const sql::Db& db) {
  if (!table_exists(db, "migration_estimates")) return "";
  auto st = db.prepare(
      "SELECT target FROM migration_estimates GROUP BY target ORDER BY target = 'sqlserver' DESC, target LIMIT 1");
  return st.step() ? st.text(0) : std::string();
}

Summary read_summary(const sql::Db& db, const std::string& target, const EffortModel& group_model, size_t top) {
  Summary s;
  s.target = target;
  {
    auto st = db.prepare(
        "SELECT count(*), COALESCE(sum(base_hours + rule_hours), 0.0) FROM migration_estimates WHERE target = ?");
    st.bind(1, target);
    if (st.step()) {
      s.objects = st.int64(0);
      s.hours = st.real(1);
    }
  }
  {
    std::map<std::string, long long> sev, cat;
    auto st = db.prepare("SELECT severity, category, count(*) FROM migration_issues WHERE target = ? GROUP BY 1, 2");
    st.bind(1, target);
    while (st.step()) {
      sev[st.text(0)] += st.int64(2);
      cat[st.text(1)] += st.int64(2);
      s.issues += st.int64(2);
    }
    for (const char* k : {"bloquant", "a_reprendre", "info"}) s.by_severity.push_back({k, sev[k]});
    for (const auto& c : categories())
      if (cat[c]) s.by_category.push_back({c, cat[c]});
  }
  // Figures of a group (database or process): issue counts in one pass
  // (group id, issues, blocking), then the estimates (group id, name,
  // objects, hours) in the groups' order.
  auto groups = [&](const char* counts_sql, const char* estimates_sql) {
    std::vector<GroupFigures> out;
    std::map<std::int64_t, std::pair<long long, long long>> counts;
    auto ic = db.prepare(counts_sql);
    ic.bind(1, target);
    while (ic.step()) counts[ic.int64(0)] = {ic.int64(1), ic.int64(2)};
    auto st = db.prepare(estimates_sql);
    st.bind(1, target);
    while (st.step()) {
      GroupFigures g;
      g.name = st.text(1);
      g.objects = st.int64(2);
      g.hours = st.real(3);
      g.issues = counts[st.int64(0)].first;
      g.blocking = counts[st.int64(0)].second;
      g.grade = group_grade_for(group_model, g.hours, g.blocking);
      out.push_back(std::move(g));
    }
    return out;
  };
  s.databases = groups(
      "SELECT o.source_id, count(*), sum(i.severity = 'bloquant') FROM migration_issues i "
      "JOIN objects o ON o.id = i.object_id WHERE i.target = ? GROUP BY o.source_id",
      "SELECT s.id, s.display_name, count(*), sum(e.base_hours + e.rule_hours) "
      "FROM migration_estimates e JOIN objects o ON o.id = e.object_id JOIN sources s ON s.id = o.source_id "
      "WHERE e.target = ? GROUP BY s.id ORDER BY s.display_name, s.id");
  if (table_exists(db, "object_processes") && table_exists(db, "processes")) {
    // Business processes: the sums over their accepted objects.
    s.processes = groups(
        "SELECT op.process_id, count(*), sum(i.severity = 'bloquant') FROM migration_issues i "
        "JOIN object_processes op ON op.object_id = i.object_id AND op.status = 'accepted' "
        "WHERE i.target = ? GROUP BY op.process_id",
        "SELECT p.id, p.name, count(*), sum(e.base_hours + e.rule_hours) FROM migration_estimates e "
        "JOIN object_processes op ON op.object_id = e.object_id AND op.status = 'accepted' "
        "JOIN processes p ON p.id = op.process_id WHERE e.target = ? GROUP BY p.id ORDER BY p.display_order, p.id");
  }
  {
    auto st = db.prepare(
        "SELECT o.id, o.name, o.kind, COALESCE(s.display_name, ''), e.base_hours, e.rule_hours, e.grade, "
        "  (SELECT count(*) FROM migration_issues i WHERE i.target = e.target AND i.object_id = e.object_id) "
        "FROM migration_estimates e JOIN objects o ON o.id = e.object_id LEFT JOIN sources s ON s.id = o.source_id "
        "WHERE e.target = ? ORDER BY e.base_hours + e.rule_hours DESC, o.id LIMIT ?");
    st.bind(1, target).bind(2, static_cast<std::int64_t>(top));
    while (st.step())
      s.heaviest.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.real(4), st.real(5),
                            static_cast<int>(st.int64(6)), st.int64(7)});
  }
  if (table_exists(db, "migration_scenarios")) {
    auto st = db.prepare(
        "SELECT scenario, label, assumptions, hours, hours_low, hours_high FROM migration_scenarios WHERE target = ? "
        "ORDER BY scenario = 'rewrite', scenario");
    st.bind(1, target);
    while (st.step())
      s.scenarios.push_back({st.text(0), st.text(1), st.text(2), st.real(3), st.real(4), st.real(5)});
  }
  {
    auto st = db.prepare(
        "SELECT i.rule_id, COALESCE(r.title, i.rule_id), COALESCE(r.advice, ''), i.category, i.severity, count(*), "
        "  count(DISTINCT i.object_id), sum(i.effort_hours) "
        "FROM migration_issues i LEFT JOIN migration_rules r ON r.rule_id = i.rule_id WHERE i.target = ? "
        "GROUP BY i.rule_id ORDER BY CASE i.severity WHEN 'bloquant' THEN 0 WHEN 'a_reprendre' THEN 1 ELSE 2 END, "
        "count(*) DESC, i.rule_id");
    st.bind(1, target);
    while (st.step())
      s.rules.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5), st.int64(6), st.real(7)});
  }
  return s;
}

std::vector<IssueView> read_issues(const sql::Db& db, const std::string& target, std::optional<std::int64_t> process_id,
                                   const std::string& severity, size_t limit) {
  std::vector<IssueView> out;
  auto st = db.prepare(
      "SELECT i.object_id, o.name, o.kind, COALESCE(s.display_name, ''), i.rule_id, COALESCE(r.title, i.rule_id), "
      "  COALESCE(r.advice, ''), i.category, i.severity, i.evidence, i.effort_hours "
      "FROM migration_issues i JOIN objects o ON o.id = i.object_id LEFT JOIN sources s ON s.id = o.source_id "
      "LEFT JOIN migration_rules r ON r.rule_id = i.rule_id "
      "WHERE i.target = ?1 AND (?2 = '' OR i.severity = ?2) AND (?3 IS NULL OR i.object_id IN "
      "  (SELECT object_id FROM object_processes WHERE process_id = ?3 AND status = 'accepted')) "
      "ORDER BY CASE i.severity WHEN 'bloquant' THEN 0 WHEN 'a_reprendre' THEN 1 ELSE 2 END, s.display_name, o.name, "
      "  i.id LIMIT ?4");
  st.bind(1, target).bind(2, severity).bind(3, process_id).bind(4, static_cast<std::int64_t>(limit));
  while (st.step()) {
    IssueView v;
    v.object_id = st.int64(0);
    v.object_name = st.text(1);
    v.kind = st.text(2);
    v.database = st.text(3);
    v.rule_id = st.text(4);
    v.title = st.text(5);
    v.advice = st.text(6);
    v.category = st.text(7);
    v.severity = st.text(8);
    v.evidence = st.text(9);
    v.hours = st.real(10);
    out.push_back(std::move(v));
  }
  return out;
}

GroupFigures read_process_figures(const sql::Db& db, const std::string& target, std::int64_t process_id,
                                  const EffortModel& group_model) {
  GroupFigures g;
  auto st = db.prepare(
      "SELECT count(*), COALESCE(sum(e.base_hours + e.rule_hours), 0.0), "
      "  (SELECT count(*) FROM migration_issues i WHERE i.target = ?1 AND i.severity = 'bloquant' AND i.object_id IN "
      "    (SELECT object_id FROM object_processes WHERE process_id = ?2 AND status = 'accepted')), "
      "  (SELECT count(*) FROM migration_issues i WHERE i.target = ?1 AND i.object_id IN "
      "    (SELECT object_id FROM object_processes WHERE process_id = ?2 AND status = 'accepted')) "
      "FROM migration_estimates e WHERE e.target = ?1 AND e.object_id IN "
      "  (SELECT object_id FROM object_processes WHERE process_id = ?2 AND status = 'accepted')");
  st.bind(1, target).bind(2, process_id);
  if (st.step()) {
    g.objects = st.int64(0);
    g.hours = st.real(1);
    g.blocking = st.int64(2);
    g.issues = st.int64(3);
  }
  g.grade = group_grade_for(group_model, g.hours, g.blocking);
  return g;
}

}  // namespace tarnwick::migration
