#pragma once
// The migration chapter of the audit report ("Préparation de la migration",
// after the quality alerts) and its section in each process dossier. The
// chapter holds the assessment and, when the project holds a trial on
// PostgreSQL (migration_trials), its figures and the objects not created; it
// is written when either exists. The dossier section needs the assessment.
#include <cstdint>
#include <string>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/docx_document.hpp"

namespace tarnwick::exporting {

// True when it wrote the chapter.
bool add_migration_chapter(docx::Document& doc, const sql::Db& db);
// `heading`: the dossier's numbered heading.
bool add_process_migration_section(docx::Document& doc, const sql::Db& db, std::int64_t process_id,
                                   const std::string& heading);

}  // namespace tarnwick::exporting
