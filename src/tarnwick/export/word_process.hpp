#pragma once
// The Word deliverables: the consolidated audit report and the per-process
// dossiers. Both only read the project file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/export/report_common.hpp"

namespace tarnwick::exporting {

// Result of export_report and export_processes.
struct ExportStats {
  int processes_exported = 0;       // documents written (1 for the audit report)
  int processes_skipped_empty = 0;  // processes left out for lack of accepted objects (dossiers)
  std::vector<std::string> files_written;  // full paths, in order of writing
};

// The project file does not exist: ".twproj introuvable : <path>" (the
// same error as the other deliverables').
using ProjectFileNotFound = reports::ProjectFileNotFound;

// The audit report "rapport_audit_<slug>.docx" in `out_dir` (absent: the
// folder exports/word/ beside the project file, created as needed). Progress
// lines go to `console` when `verbose`. Throws ProjectFileNotFound, or
// std::exception with the failure's text (nothing is left under the final
// name when the save fails).
ExportStats export_report(const std::filesystem::path& twproj_path,
                          const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                          const std::optional<std::filesystem::path>& logo_path = std::nullopt, bool verbose = true,
                          Console& console = process_console());

// One dossier "process_<id:02>_<slug>.docx" per process (only `process_id`
// when given), skipping processes without accepted objects unless
// `include_empty`.
ExportStats export_processes(const std::filesystem::path& twproj_path,
                             const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                             std::optional<std::int64_t> process_id = std::nullopt, bool include_empty = false,
                             bool verbose = true, Console& console = process_console());

}  // namespace tarnwick::exporting
