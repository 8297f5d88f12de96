#pragma once
// The deck's "Complexite de migration" slide: hours by database as a column
// chart and the most frequent blocking rules. Only when the project holds a
// migration assessment.
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/pptx_package.hpp"

namespace tarnwick::reports::pptx {

struct MigrationFigures {
  bool present = false;
  std::string target;
  double hours = 0.0;
  long long objects = 0, issues = 0, blocking = 0;
  std::vector<std::pair<std::string, long long>> hours_by_database;  // rounded hours
  std::vector<std::pair<std::string, long long>> top_blocking;       // rule title, issues
};

MigrationFigures read_migration_figures(const sql::Db& db);
void migration_slide(Deck& deck, const MigrationFigures& m);

}  // namespace tarnwick::reports::pptx
