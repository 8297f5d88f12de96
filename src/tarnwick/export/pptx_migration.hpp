#pragma once
// The deck's "Complexite de migration" slide: a line per scenario (hours and
// range), hours by database as a column chart and the most frequent blocking
// rules, and under them the figures of
// the last trial on PostgreSQL. Only when the project holds a migration
// assessment or a trial.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/pptx_package.hpp"
#include "tarnwick/pgtrial/trials.hpp"

namespace tarnwick::reports::pptx {

struct MigrationFigures {
  bool present = false;
  std::string target;  // "" when only the trial is present
  double hours = 0.0;
  long long objects = 0, issues = 0, blocking = 0;
  std::vector<std::pair<std::string, long long>> hours_by_database;  // rounded hours, the heaviest
  long long other_databases = 0;  // databases left out of the chart
  double other_hours = 0.0;       // and their hours
  std::vector<std::pair<std::string, long long>> top_blocking;       // rule title, issues
  std::vector<std::string> scenarios;  // one line each: label, hours, range
  pgtrial::TrialFigures trial;
  std::optional<ChartData> blockers;     // blocking points by category
  std::vector<int> grades;               // each assessed database's grade
  std::optional<ChartData> trial_chart;    // the trial's results per step
  std::optional<ChartData> trial_columns;  // and its compared columns
};

MigrationFigures read_migration_figures(const sql::Db& db);
void migration_slide(Deck& deck, const MigrationFigures& m);
// "Points bloquants et notes": blocking points by category beside the
// databases by grade (with an assessment); "Essai sur PostgreSQL": the
// trial's results per step (with a trial).
void charts_slides(Deck& deck, const MigrationFigures& m);

}  // namespace tarnwick::reports::pptx
