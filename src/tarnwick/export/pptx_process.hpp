#pragma once
// The PowerPoint management synthesis: a 16:9 deck of the whole project
// (cover, key figures, distribution chart, one slide per process, quality
// alerts when there are any, next steps). Reads the project file only.
//
//   auto stats = reports::export_pptx("audit/Audit.twproj", "audit");
//   // stats.file_path: audit/synthese_audit.pptx, stats.slides_created: 4 + processes (+1 with findings)
#include <filesystem>
#include <optional>

#include "tarnwick/common/console.hpp"

namespace tarnwick::reports {

struct PptxExportStats {
  int slides_created = 0;
  std::optional<std::filesystem::path> file_path;  // the saved deck
};

// Writes "synthese_<name>.pptx" into `out_dir` (exports/pptx/ below the
// project file's folder when absent; created as needed), replacing any file
// of that name once the new one is complete. Throws ProjectFileNotFound when
// the project file is missing, and the SQLite or writer error on any other
// failure.
PptxExportStats export_pptx(const std::filesystem::path& twproj_path,
                            const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                            bool verbose = true, Console& console = process_console());

// The optional cover logo: assets/logo_dark_bg.png two folder levels above
// the program root (TARNWICK_HOME, else the executable's folder).
std::filesystem::path cover_logo_path();

}  // namespace tarnwick::reports
