// The `export-word` command: the Word audit report, or the per-process dossiers.
#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/export_word.hpp"

#include <filesystem>
#include <optional>

#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/export/word_process.hpp"

namespace tarnwick::cli {

int export_word_command(const Args& args, Console& console) {
  CLI::App app("Genere un rapport d'audit au format Word (ou les dossiers par process).", "tarnwick-export-word");
  std::string twproj;
  std::string output_dir;
  std::string logo;
  std::int64_t process_id = 0;
  bool dossiers = false, include_empty = false, quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--output-dir", output_dir, "Dossier de sortie (defaut : exports/word/ a cote du projet)");
  app.add_flag("--dossiers", dossiers, "Genere un dossier Word par process au lieu du rapport d'audit");
  auto* process_opt = app.add_option("--process", process_id, "Uniquement le process de cet id (dossiers)");
  app.add_flag("--include-empty", include_empty, "Dossiers aussi pour les process sans objet rattache");
  app.add_option("--logo", logo, "Logo du client (PNG ou JPEG) pour la page de garde du rapport");
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!std::filesystem::exists(platform::path_from_utf8(twproj))) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }
  if (auto status = require_analysis_tables(twproj, console)) return *status;
  std::optional<std::filesystem::path> out;
  if (!output_dir.empty()) out = platform::path_from_utf8(output_dir);
  try {
    if (dossiers || process_opt->count() > 0) {
      std::optional<std::int64_t> only;
      if (process_opt->count() > 0) only = process_id;
      exporting::export_processes(platform::path_from_utf8(twproj), out, only, include_empty, !quiet, console);
    } else {
      std::optional<std::filesystem::path> logo_path;
      if (!logo.empty()) logo_path = logo;
      exporting::export_report(platform::path_from_utf8(twproj), out, logo_path, !quiet, console);
    }
  } catch (const exporting::ProjectFileNotFound& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 2;
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 3;
  }
  return 0;
}

int export_word_main(const Args& args) { return export_word_command(args, process_console()); }

static const Registration reg("export-word", &export_word_main);

}  // namespace tarnwick::cli
