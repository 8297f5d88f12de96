#pragma once
// The data quality chapter of the audit report ("Qualité des données", after
// the migration chapter): the data profile's issues by application, the
// faults that block first, with the rows to fix and examples. Written only
// when the project holds a data profile.
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/docx_document.hpp"

namespace tarnwick::exporting {

// True when it wrote the chapter.
bool add_data_quality_chapter(docx::Document& doc, const sql::Db& db);

}  // namespace tarnwick::exporting
