#pragma once
// The Excel inventory workbook: one sheet per object kind with the AI
// description beside each object, and a sheet of quality alerts. Reads the
// project file only.
//
//   auto stats = reports::export_xlsx("audit/Audit.twproj");  // beside it
//   // stats.file_path: audit/inventaire_audit.xlsx
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tarnwick/common/console.hpp"

namespace tarnwick::reports {

struct XlsxExportStats {
  std::optional<std::filesystem::path> file_path;  // the saved workbook
  int sheets_created = 0;                           // 7 on success
  std::int64_t total_rows = 0;                      // data rows, headers not counted
};

// Writes "inventaire_<name>.xlsx" into `out_dir` (the project file's folder
// when absent; created as needed), replacing any file of that name only once
// the new one is complete. Throws ProjectFileNotFound when the project file
// is missing, and the SQLite or writer error on any other failure (nothing
// is saved then).
XlsxExportStats export_xlsx(const std::filesystem::path& twproj_path,
                            const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                            bool verbose = true, Console& console = process_console());

// Column width rule: the longest text (each length capped at 60) plus 2, at
// least 10. Lengths are counted in characters.
double _auto_width(size_t longest_capped_length);

}  // namespace tarnwick::reports
