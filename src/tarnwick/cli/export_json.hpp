#pragma once
// The `export-json` command: the whole project as one JSON document,
// written as a stream (memory does not grow with the project) and
// atomically. The format is described in docs/project-json.md.
#include <ostream>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::cli {

// Tables in the order the document gives them.
inline constexpr const char* EXPORT_JSON_TABLES[] = {
    "sources", "vba_references", "objects", "edges", "scan_errors", "runs", "processes", "object_processes",
    "object_descriptions", "object_io", "column_io", "process_analysis", "findings",
    "app_families", "source_families", "db_links", "source_usage"};

struct JsonExportStats {
  long long objects = 0;  // rows of `objects`
  long long rows = 0;     // rows of every table, `project` included
};

// Writes the document of the project open on `db` to `out`.
JsonExportStats write_project_json(const sql::Db& db, std::ostream& out, bool pretty);

int export_json_command(const Args& args, Console& console);
int export_json_main(const Args& args);

}  // namespace tarnwick::cli
