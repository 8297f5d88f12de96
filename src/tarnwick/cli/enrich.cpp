#include "tarnwick/cli/enrich.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/ai/env.hpp"
#include "tarnwick/ai/pipeline.hpp"
#include "tarnwick/ai/provider.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"

namespace tarnwick::cli {

namespace {

std::vector<std::string> split_kinds(const std::string& text) {
  std::vector<std::string> kinds;
  std::stringstream in(text);
  std::string kind;
  while (std::getline(in, kind, ','))
    if (!kind.empty()) kinds.push_back(kind);
  return kinds;
}

}  // namespace

int enrich_command(const Args& args, Console& console) {
  CLI::App app("Enrichit un projet .twproj avec IA (descriptions metier et rattachement aux process)", "tarnwick-enrich");
  std::string twproj, env_path, kinds_text;
  ai::EnrichConfig config;
  int limit = 0;
  bool quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--batch-size", config.batch_size, "Nb d'objets par requete IA (defaut: 10)")
      ->check(CLI::PositiveNumber);
  app.add_option("--threshold", config.auto_accept_threshold,
                 "Seuil de confiance d'acceptation automatique (defaut: 0.9)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--workers", config.workers, "Nb de batches envoyes en parallele (defaut: 4)")
      ->check(CLI::PositiveNumber);
  app.add_option("--limit", limit, "Ne traite que les N premiers objets (defaut: tous)")->check(CLI::NonNegativeNumber);
  app.add_option("--kinds", kinds_text, "Types d'objets, separes par des virgules (defaut: table,query,form,report,module,macro)");
  app.add_flag("--describe-only", config.describe_only, "Descriptions seulement, sans rattachement aux process");
  app.add_flag("--force-redescribe", config.force_redescribe, "Regenere les descriptions existantes");
  app.add_option("--env", env_path, "Chemin .env (defaut: autodetect)");
  app.add_flag("--quiet", quiet, "Log minimal");
  app.footer("Statut de sortie : 0 termine, 2 arguments ou projet absent, 4 client IA impossible a creer,\n"
             "5 erreur de base de donnees, 6 aucune requete IA n'a abouti (apres le recapitulatif).");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!kinds_text.empty()) {
    config.include_kinds = split_kinds(kinds_text);
    for (const auto& kind : config.include_kinds) {
      if (std::find(ai::CLASSIFIABLE_KINDS.begin(), ai::CLASSIFIABLE_KINDS.end(), kind) == ai::CLASSIFIABLE_KINDS.end()) {
        print_lines(console, app.help(), true);
        console.err(app.get_name() + ": erreur : type d'objet inconnu dans --kinds : " + kind);
        return 2;
      }
    }
  }
  if (limit > 0) config.limit = limit;
  config.verbose = !quiet;

  if (!std::filesystem::exists(platform::path_from_utf8(twproj))) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }

  const auto loaded = env_path.empty() ? ai::load_dotenv() : ai::load_dotenv(platform::path_from_utf8(env_path));
  ai::report_dotenv(loaded, "[enrich]", quiet, console);

  std::unique_ptr<ai::AIClient> client;
  try {
    client = ai::make_ai_client("openai");
  } catch (const std::exception& e) {
    console.err("ERREUR : impossible d'initialiser le client IA : " + printable(e.what()));
    return 4;
  }

  try {
    if (ai::enrich_project(twproj, *client, config, console).every_request_failed()) {
      console.err("ERREUR enrichissement : aucune requete IA n'a abouti (cle, adresse ou service a verifier)");
      return ENRICH_ALL_REQUESTS_FAILED;
    }
  } catch (const std::exception& e) {
    console.err("ERREUR enrichissement : " + printable(e.what()));
    write_trace(console, "enrich", e);
    return 5;
  }
  return 0;
}

int enrich_main(const Args& args) { return enrich_command(args, process_console()); }

static const Registration reg("enrich", &enrich_main);

}  // namespace tarnwick::cli
