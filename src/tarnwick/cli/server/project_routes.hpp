#pragma once
// The project routes that the wizard and the viewer both serve: the project
// file for the page's in-browser SQLite engine (GET /twproj), facts about it
// (GET /twproj-info), and the editing of business processes and
// object-to-process assignments:
//   GET    /api/processes
//   POST   /api/processes                                   {name, description, color}
//   PUT    /api/processes/{id}                              any of name, description, color, display_order
//   DELETE /api/processes/{id}
//   POST   /api/object-processes                            {object_id, process_id, source, confidence, rationale, status}
//   POST   /api/object-processes/{object_id}/{process_id}/status   {status}
//   DELETE /api/object-processes?object_id=&process_id=
// Every connection enforces foreign keys: deleting a process deletes its
// assignments and its synthesis.
//
// The two servers differ only where ProjectFlavor says:
//   Wizard: no project is tested first and gives 400 "No project loaded"
//           (GET /api/processes: []; GET /twproj: 404 "no project loaded");
//           an id in the path that is not an integer gives 400 "Invalid id
//           format"; every route holds the lock from opening to closing.
//   Viewer: the body tests come first, then no project gives 500 "no twproj
//           loaded" (GET /twproj: 404 "no twproj loaded"); a bad id gives 500
//           with the conversion error; only the writing routes hold the lock.
//
//   server.add_router(make_project_router({ProjectFlavor::Viewer,
//                                          [p] { return std::optional(p); }, lock}));
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "tarnwick/cli/server/local_server.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::cli::server {

enum class ProjectFlavor { Wizard, Viewer };

struct ProjectRoutes {
  ProjectFlavor flavor = ProjectFlavor::Wizard;
  // The current project file, or none; asked at each request.
  std::function<std::optional<std::filesystem::path>()> project;
  // Serialises the routes' use of the project file (see the flavours).
  std::mutex* db_lock = nullptr;
};

// A router that takes exactly the routes above and passes on every other request.
Router make_project_router(ProjectRoutes routes);

// Opens a project file with foreign keys enforced (never creates one).
sql::Db open_project_db(const std::filesystem::path& path);

// PRAGMA wal_checkpoint(TRUNCATE) on the file; failures are ignored.
void checkpoint_project(const std::filesystem::path& path);

}  // namespace tarnwick::cli::server
