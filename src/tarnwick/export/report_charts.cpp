#include "tarnwick/export/report_charts.hpp"

#include <algorithm>
#include <map>

#include "tarnwick/export/french_text.hpp"
#include "tarnwick/migration/rules.hpp"

namespace tarnwick::reports {
namespace {

constexpr std::string_view GREEN = "2E7D32", RED = "CC0000", GREY = "888888";

}  // namespace

std::optional<pptx::ChartData> blockers_by_category(const sql::Db& db, const std::string& target) {
  if (!db.table_exists("migration_issues")) return std::nullopt;
  std::vector<std::pair<std::string, long long>> points;
  auto st = db.prepare(
      "SELECT category, count(*) FROM migration_issues WHERE target = ? AND severity = 'bloquant' GROUP BY category");
  st.bind(1, target);
  while (st.step()) points.emplace_back(migration_category_text(st.text(0)), st.int64(1));
  if (points.empty()) return std::nullopt;
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  auto data = pptx::single_series("Points bloquants", points, "Points bloquants");
  data.horizontal = true;
  data.series[0].color = RED;
  return data;
}

pptx::ChartData grade_distribution(const std::vector<int>& grades) {
  std::vector<std::pair<std::string, long long>> points;
  for (int g = 1; g <= 5; ++g)
    points.emplace_back("Note " + std::to_string(g), std::count(grades.begin(), grades.end(), g));
  return pptx::single_series("Bases", points, "Bases");
}

std::optional<pptx::ChartData> trial_results(const sql::Db& db) {
  if (!db.table_exists("migration_trials")) return std::nullopt;
  struct Counts {
    long long ok = 0, failed = 0, left_out = 0;
  };
  std::map<std::string, Counts> by_step;
  bool any = false;
  auto st = db.prepare("SELECT step, status, count(*) FROM migration_trials GROUP BY step, status");
  while (st.step()) {
    any = true;
    auto& c = by_step[st.text(0)];
    const std::string status = st.text(1);
    (status == "ok" ? c.ok : status == "failed" ? c.failed : c.left_out) += st.int64(2);
  }
  if (!any) return std::nullopt;
  pptx::ChartData data;
  data.stacked = true;
  data.value_title = "Objets";
  data.series = {{"Créés", {}, GREEN}, {"En échec", {}, RED}, {"Laissés de côté", {}, GREY}};
  auto add = [&](const std::string& category, long long ok, long long failed, long long left_out) {
    if (ok + failed + left_out == 0) return;
    data.categories.push_back(category);
    data.series[0].values.push_back(ok);
    data.series[1].values.push_back(failed);
    data.series[2].values.push_back(left_out);
  };
  const std::pair<const char*, const char*> STEPS[] = {
      {"table", "Tables"}, {"data", "Copies de données"}, {"view", "Vues"}, {"function", "Fonctions"},
      {"foreign_key", "Relations"}};
  for (const auto& [step, label] : STEPS) {
    const auto it = by_step.find(step);
    if (it != by_step.end()) add(label, it->second.ok, it->second.failed, it->second.left_out);
  }
  if (data.categories.empty()) return std::nullopt;
  return data;
}

std::optional<pptx::ChartData> trial_columns(const sql::Db& db) {
  if (!db.table_exists("migration_trial_checks")) return std::nullopt;
  auto checks = db.prepare("SELECT count(*), ifnull(sum(equal), 0) FROM migration_trial_checks");
  if (!checks.step() || checks.int64(0) == 0) return std::nullopt;
  const long long all = checks.int64(0), equal = checks.int64(1);
  pptx::ChartData data;
  data.horizontal = true;
  data.stacked = true;
  data.categories = {"Colonnes copiées"};
  data.series = {{"Identiques des deux côtés", {equal}, GREEN}, {"Différentes", {all - equal}, RED}};
  return data;
}

}  // namespace tarnwick::reports
