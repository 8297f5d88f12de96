#include "tarnwick/entry.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/updater.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick {

const std::vector<std::string> COMMAND_WORDS = {
    "assess", "detect", "diff",    "enrich", "estate", "estimate", "export-dot", "export-json", "export-pptx",
    "export-word", "lineage", "migrate-trial", "profile", "query", "scan", "view",  "wizard"};

namespace {

struct HelpBlock {
  const char* word;
  std::vector<const char*> lines;
};

// Help blocks in display order; `wizard` has none.
const std::vector<HelpBlock>& help_blocks() {
  static const std::vector<HelpBlock> blocks = {
      {"scan", {"Scanne une base Microsoft Access (.accdb, .mdb)", "Cree un projet .twproj avec schema et VBA"}},
      {"enrich",
       {"Enrichit un projet .twproj avec IA", "- Descriptions auto des tables/champs",
        "- Detection des processus metier", "- Suggestions de modernisation"}},
      {"lineage",
       {"Detecte et visualise les flux de donnees", "- Relations table-a-table", "- Dependances VBA et formulaires",
        "- Impact analysis"}},
      {"detect",
       {"Detecte les patterns problematiques", "- Code legacy dangereux", "- Dependances circulaires",
        "- Violations de design", "- Risques de conformite"}},
      {"assess",
       {"Evalue la preparation de la migration", "- Points bloquants et a reprendre", "- Effort estime par objet",
        "- Cible SQL Server ou PostgreSQL"}},
      {"migrate-trial",
       {"Essai de migration vers PostgreSQL", "- Tables, index et relations", "- Requetes traduites en vues",
        "- Script SQL ou serveur reel"}},
      {"profile",
       {"Profile les donnees de chaque table", "- Valeurs, nuls, distincts par colonne",
        "- Orphelins, doublons, dates et textes hors cible", "- Lignes a corriger avant migration"}},
      {"export-word",
       {"Genere un rapport d'audit au format Word", "- Dossier metier par process",
        "- Documentation technique detaillee", "- Conclusions et recommandations"}},
      {"export-pptx",
       {"Genere une synthese management (PPTX)", "- Slides executives", "- Estimation de migration",
        "- Timeline et risques", "- Quick wins et roadmap"}},
      {"export-dot",
       {"Exporte le graphe de donnees (Graphviz)", "- Format DOT pour visualisation",
        "- Peut etre rendu en PNG/SVG"}},
      {"export-json",
       {"Exporte le projet en JSON", "- Format standard pour integration", "- Donnees structurees completes"}},
      {"estate",
       {"Vue d'ensemble du parc de bases", "- Familles de copies et de versions", "- Carte des liaisons entre fichiers",
        "- Usage et disposition par application"}},
      {"estimate",
       {"Estime le cout et le temps d'un scan", "- Avant de lancer un scan complet", "- Previsions d'effort"}},
      {"diff", {"Compare deux projets .twproj", "- Identifie les modifications", "- Impact analysis entre versions"}},
      {"query",
       {"Execute une requete SQL sur un .twproj", "- Interrogation de la base SQLite",
        "- Export de resultats personnalises"}},
      {"view", {"Lance le viewer interactif", "- Interface graphique Web", "- Exploration visuelle du projet"}},
  };
  return blocks;
}

std::string pad(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

bool is_command_word(const std::string& word) {
  for (const auto& w : COMMAND_WORDS)
    if (w == word) return true;
  return false;
}

std::string program_name(const char* argv0) {
  std::string_view s = argv0 ? argv0 : "";
  auto slash = s.find_last_of('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  return s.empty() ? std::string("tarnwick") : std::string(s);
}

// Runs a handler, turning any escaping error into its text.
template <typename Fn>
std::pair<bool, std::string> run_guarded(Fn&& fn, int& status) {
  try {
    status = fn();
    return {true, {}};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "erreur inconnue"};
  }
}

int start_wizard(Console& console, const HandlerFinder& find) {
  int status = 1;
  std::string error;
  const cli::Handler* wizard = find("wizard");
  if (wizard == nullptr) {
    error = "le module wizard n'est pas disponible dans cette version";
  } else {
    auto [ok, text] = run_guarded([&] { return (*wizard)(cli::Args{}); }, status);
    if (ok) return status;
    error = std::move(text);
  }
  console.err("Erreur lors du lancement du wizard : " + error);
  console.err("Utiliser --help pour voir les commandes disponibles.");
  return 1;
}

}  // namespace

void print_banner(Console& console) {
  console.out(std::string("Tarnwick AI v") + VERSION);
  console.out("Audit et preparation de migration d'applications Microsoft Access");
}

void print_help(Console& console, const std::string& program) {
  print_banner(console);
  console.out("");
  console.out("COMMANDES DISPONIBLES:");
  console.out("");
  const auto& blocks = help_blocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) console.out("");
    const auto& b = blocks[i];
    console.out("  " + pad(b.word, 18) + b.lines[0]);
    for (std::size_t j = 1; j < b.lines.size(); ++j) console.out(std::string(19, ' ') + b.lines[j]);
  }
  console.out("");
  console.out("USAGE:");
  const std::string p = program;
  console.out("  " + pad(p + " -h, --help", 36) + "Aide globale");
  console.out("  " + pad(p + " <commande>", 36) + "Affiche l'aide d'une commande");
  console.out("  " + pad(p + " <commande> --help", 36) + "Aide detaillee d'une commande");
  console.out("");
  console.out("EXEMPLES:");
  console.out("  " + p);
  console.out("  " + p + " scan --project Audit --input ./bases --output audit.twproj");
  console.out("  " + p + " detect audit.twproj");
  console.out("  " + p + " lineage audit.twproj --synthesize");
  console.out("  " + p + " view audit.twproj");
}

int dispatch(const std::vector<std::string>& args, Console& console, const std::string& program,
             const HandlerFinder& find) {
  if (args.empty()) return start_wizard(console, find);

  const std::string word = to_lower_utf8(args[0]);
  if (word == "-h" || word == "--help" || word == "help") {
    print_help(console, program);
    return 0;
  }
  if (word == "-v" || word == "--version" || word == "version") {
    console.out(std::string("Tarnwick AI v") + VERSION);
    return 0;
  }
  if (is_command_word(word)) {
    const cli::Handler* handler = find(word);
    if (handler == nullptr) {
      console.err("Erreur : impossible de charger la commande '" + word + "'");
      console.err("Details : aucun module de commande '" + word + "' dans cette version");
      return 1;
    }
    const cli::Args rest(args.begin() + 1, args.end());
    int status = 1;
    auto [ok, error] = run_guarded([&] { return (*handler)(rest); }, status);
    if (ok) return status;
    console.err("Erreur lors de l'execution de '" + word + "'");
    console.err("Details : " + error);
    return 1;
  }

  // Internal words ("__" prefix) that the program uses between its own
  // processes: not in the command table nor the help.
  if (word.rfind("__", 0) == 0) {
    if (const cli::Handler* internal = find(word)) {
      return (*internal)(cli::Args(args.begin() + 1, args.end()));
    }
  }

  console.err("Erreur : commande inconnue '" + word + "'");
  console.err("");
  console.err("Commandes valides :");
  for (const auto& w : COMMAND_WORDS) console.err("  - " + w);
  console.err("");
  console.err("Pour l'aide : " + program + " --help");
  return 1;
}

int entry_main(int argc, char** argv) {
  platform::prepare_process();
  // This program runs the extractions of a scan in child processes of itself.
  set_extract_program(platform::utf8_path(platform::executable_path()));
  Console& console = process_console();

  const char* off = std::getenv("TARNWICK_NO_UPDATE_CHECK");
  if (off == nullptr || std::string_view(off) != "1") {
    try {
      updater::notify_update(VERSION, console);
    } catch (...) {
      // The update check never hinders start-up.
    }
  }

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return dispatch(args, console, program_name(argc > 0 ? argv[0] : nullptr));
}

}  // namespace tarnwick
