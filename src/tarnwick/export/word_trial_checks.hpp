#pragma once
// The value checks of the last trial on PostgreSQL in the report's migration
// chapter: "x sur y colonnes identiques" (each copied column's count, nulls,
// minimum, maximum, sum and digest compared on both sides), then each column
// that differs with the first figure that differs, on both sides.
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/docx_document.hpp"

namespace tarnwick::exporting {

// Writes nothing when the trial copied no data.
void add_trial_checks(docx::Document& doc, const sql::Db& db);

}  // namespace tarnwick::exporting
