#include "tarnwick/cli/detect.hpp"

#include <filesystem>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::cli {

int detect_command(const Args& args, Console& console) {
  CLI::App app("Detecte les patterns problematiques dans un .twproj.", "tarnwick-detect");
  std::string twproj;
  bool quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!std::filesystem::exists(platform::path_from_utf8(twproj))) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }
  size_t total = 0;
  try {
    sql::Db db(twproj, /*create=*/false);
    total = analysis::run_all_detectors(db, !quiet, console).size();
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    write_trace(console, "detect", e);
    return 3;
  }
  if (!quiet) {
    console.out("");
    console.out("[detect] " + std::to_string(total) + " problemes detectes au total");
  }
  return 0;
}

int detect_main(const Args& args) { return detect_command(args, process_console()); }

static const Registration reg("detect", &detect_main);

}  // namespace tarnwick::cli
