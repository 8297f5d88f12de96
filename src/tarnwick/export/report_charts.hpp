#pragma once
// The data of the native charts the report and the deck share: blocking
// points by category, applications by grade, and the trial's results.
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/pptx_package.hpp"

namespace tarnwick::reports {

// Blocking points of the assessment of `target` by category, the most first
// (horizontal bars); nothing when there is none.
std::optional<pptx::ChartData> blockers_by_category(const sql::Db& db, const std::string& target);
// How many databases have each grade, 1 to 5 (every grade shown).
pptx::ChartData grade_distribution(const std::vector<int>& grades);
// The last trial's results per step (tables, data copies, views, functions,
// relations): created, failed, left out, stacked; nothing when the project
// holds no trial.
std::optional<pptx::ChartData> trial_results(const sql::Db& db);
// Its copied columns compared on both sides: identical beside different, on
// one horizontal bar (apart from the steps: their number would dwarf them);
// nothing when no column was compared.
std::optional<pptx::ChartData> trial_columns(const sql::Db& db);

}  // namespace tarnwick::reports
