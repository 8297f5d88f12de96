#include "tarnwick/cli/lineage.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/ai/env.hpp"
#include "tarnwick/ai/provider.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/lineage/synthesizer.hpp"

namespace tarnwick::cli {

int lineage_command(const Args& args, Console& console) {
  CLI::App app("Detecte (couche 1) et synthetise (couche 2) le lineage metier d'un projet .twproj", "tarnwick-lineage");
  std::string twproj, provider = "openai", env_path;
  bool reset = false, synthesize = false, synthesize_only = false, force = false, quiet = false;
  int workers = 4;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_flag("--reset", reset, "Efface object_io avant la detection");
  app.add_flag("--synthesize", synthesize, "Enchaine la synthese IA apres la detection");
  app.add_flag("--synthesize-only", synthesize_only, "Ne fait QUE la synthese IA (couche 1 supposee OK)");
  app.add_option("--provider", provider, "Backend IA pour la synthese (defaut: openai)");
  app.add_option("--workers", workers, "Nb de process synthetises en parallele (defaut: 4)");
  app.add_flag("--force", force, "Avec --synthesize : regenere les syntheses existantes");
  app.add_option("--env", env_path, "Chemin .env (defaut: autodetect)");
  app.add_flag("--quiet", quiet, "Log minimal");
  app.footer("Statut de sortie : 0 termine, 2 projet absent, 3 erreur de la couche 1, 4 client IA impossible a\n"
             "creer, 5 erreur de la couche 2, 6 aucune requete de synthese n'a abouti (apres le recapitulatif).");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!std::filesystem::exists(platform::path_from_utf8(twproj))) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }

  if (!synthesize_only) {
    console.out("[lineage] projet : " + std::filesystem::absolute(platform::path_from_utf8(twproj)).lexically_normal().string());
    if (reset) console.out("[lineage] reset : object_io sera vide avant detection");
    try {
      lineage::detect_all(twproj, reset, !quiet, console);
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR couche 1 : ") + e.what());
      write_trace(console, "couche 1", e);
      return 3;
    }
  }

  if (synthesize || synthesize_only) {
    const auto loaded = env_path.empty() ? ai::load_dotenv() : ai::load_dotenv(platform::path_from_utf8(env_path));
    ai::report_dotenv(loaded, "[lineage]", quiet, console);
    std::unique_ptr<ai::AIClient> client;
    try {
      client = ai::make_ai_client(provider);
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR : impossible d'initialiser le client IA : ") + e.what());
      return 4;
    }
    try {
      if (lineage::synthesize_all(twproj, *client, workers, force, !quiet, console).every_request_failed()) {
        console.err("ERREUR couche 2 : aucune requete IA n'a abouti (cle, adresse ou service a verifier)");
        return SYNTHESIS_ALL_REQUESTS_FAILED;
      }
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR couche 2 : ") + e.what());
      write_trace(console, "couche 2", e);
      return 5;
    }
  }

  console.out("");
  console.out("Pour visualiser :");
  console.out("  tarnwick view \"" + twproj + "\"");
  console.out("  -> onglet Process -> clic sur un process pour voir le drilldown");
  return 0;
}

int lineage_main(const Args& args) { return lineage_command(args, process_console()); }

static const Registration reg("lineage", &lineage_main);

}  // namespace tarnwick::cli
