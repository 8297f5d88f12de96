#include "tarnwick/cli/export_pptx.hpp"

#include <filesystem>
#include <optional>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/xlsx_process.hpp"

namespace tarnwick::cli {

int export_pptx_command(const Args& args, Console& console) {
  CLI::App app("Genere la synthese management (PPTX) d'un projet .twproj, et l'inventaire Excel avec --xlsx.",
               "tarnwick-export-pptx");
  std::string twproj, output_dir;
  bool xlsx = false, quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--output-dir", output_dir,
                 "Dossier de sortie (defaut : exports/pptx/ pour le PPTX, dossier du projet pour le XLSX)");
  app.add_flag("--xlsx", xlsx, "Genere aussi l'inventaire Excel");
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!std::filesystem::is_regular_file(twproj)) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }
  std::optional<std::filesystem::path> out;
  if (!output_dir.empty()) out = platform::path_from_utf8(output_dir);

  int status = 0;
  try {
    reports::export_pptx(platform::path_from_utf8(twproj), out, !quiet, console);
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR PPTX : ") + e.what());
    status = 3;
  }
  if (xlsx) {
    try {
      reports::export_xlsx(platform::path_from_utf8(twproj), out, !quiet, console);
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR XLSX : ") + e.what());
      status = 3;
    }
  }
  return status;
}

int export_pptx_main(const Args& args) { return export_pptx_command(args, process_console()); }

static const Registration reg("export-pptx", &export_pptx_main);

}  // namespace tarnwick::cli
