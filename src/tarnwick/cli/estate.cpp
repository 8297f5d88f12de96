#include "tarnwick/cli/estate.hpp"

#include <filesystem>

#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/estate/estate.hpp"
#include "tarnwick/estate/usage.hpp"

namespace tarnwick::cli {

namespace {

constexpr size_t MAX_FAMILIES_SHOWN = 50;

std::string count_of(const std::map<std::string, size_t>& m, const std::string& key) {
  auto it = m.find(key);
  return std::to_string(it == m.end() ? 0 : it->second);
}

std::string summary_line(const estate::EstateSummary& s) {
  size_t several = 0;
  for (const auto& f : s.families) several += f.members.size() > 1;
  return "[estate] " + std::to_string(s.databases) + " bases, " + std::to_string(s.families.size()) +
         " familles d'applications (" + std::to_string(several) + " avec plusieurs exemplaires), " +
         count_of(s.links_by_status, "resolved") + " liaisons resolues, " + count_of(s.links_by_status, "stale_path") +
         " a chemin perime, " + count_of(s.links_by_status, "missing") + " manquantes, " + std::to_string(s.dormant) +
         " bases dormantes";
}

Json summary_json(const estate::EstateSummary& s) {
  Json families = Json::array();
  for (const auto& f : s.families)
    families.push_back(Json{{"id", f.id},
                            {"name", f.name},
                            {"members", f.members},
                            {"disposition", f.disposition},
                            {"wave", f.wave ? Json(*f.wave) : Json(nullptr)},
                            {"reasons", f.reasons}});
  Json status = Json::object(), kinds = Json::object();
  for (const auto& [k, n] : s.links_by_status) status[k] = n;
  for (const auto& [k, n] : s.links_by_kind) kinds[k] = n;
  return Json{{"databases", s.databases}, {"families", families}, {"links", {{"by_status", status}, {"by_kind", kinds}}},
              {"missing_back_ends", s.missing_back_ends}, {"unlinked_back_ends", s.unlinked_back_ends},
              {"dormant", s.dormant}, {"locked", s.locked}};
}

void print_summary(const estate::EstateSummary& s, int dormant_months, Console& console) {
  console.out(std::string(60, '='));
  size_t shown = 0;
  std::map<std::string, size_t> actions;
  for (const auto& f : s.families) {
    ++actions[f.disposition];
    if (f.members.size() < 2) continue;
    if (shown++ >= MAX_FAMILIES_SHOWN) continue;
    std::string members;
    for (size_t i = 0; i < f.members.size(); ++i) members += (i ? ", " : "") + f.members[i];
    console.out("[estate] famille " + std::to_string(f.id) + " \"" + f.name + "\" : " + std::to_string(f.members.size()) +
                " bases (maitre en premier) : " + members);
    console.out("    -> " + f.disposition + (f.wave ? " (vague " + std::to_string(*f.wave) + ")" : std::string()) +
                (f.reasons.empty() ? std::string() : " : " + f.reasons.front()));
  }
  if (shown > MAX_FAMILIES_SHOWN)
    console.out("[estate] ... et " + std::to_string(shown - MAX_FAMILIES_SHOWN) + " autres familles de plusieurs bases");
  console.out("[estate] dispositions : " + std::to_string(actions["migrer"]) + " migrer, " + std::to_string(actions["reecrire"]) +
              " reecrire, " + std::to_string(actions["conserver"]) + " conserver, " + std::to_string(actions["retirer"]) +
              " retirer");
  console.out("[estate] liaisons : " + count_of(s.links_by_kind, "access") + " tables Access, " +
              count_of(s.links_by_kind, "odbc") + " ODBC, " + count_of(s.links_by_kind, "excel") + " classeurs, " +
              count_of(s.links_by_kind, "text") + " fichiers texte, " + count_of(s.links_by_kind, "sharepoint") +
              " listes SharePoint, " + count_of(s.links_by_kind, "vba_reference") + " references VBA");
  for (const auto& line : s.link_lines) console.out("    " + line);
  auto joined = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& x : v) out += (out.empty() ? "" : ", ") + x;
    return out;
  };
  if (!s.missing_back_ends.empty())
    console.out("[estate] frontaux dont la base dorsale manque au projet : " + joined(s.missing_back_ends));
  if (!s.unlinked_back_ends.empty())
    console.out("[estate] bases de donnees seules liees par aucun frontal du projet : " + joined(s.unlinked_back_ends));
  console.out("[estate] usage : " + std::to_string(s.dormant) + " bases sans modification depuis " +
              std::to_string(dormant_months) + " mois, " + std::to_string(s.locked) +
              " avec un fichier de verrouillage occupe");
}

}  // namespace

int estate_command(const Args& args, Console& console) {
  CLI::App app("Familles d'applications, carte des liaisons et usage des bases d'un projet.", "tarnwick-estate");
  std::string twproj;
  bool quiet = false, json = false;
  estate::EstateOptions options;
  options.dormant_months = estate::dormant_months_setting();
  app.add_option("project", twproj, "Projet .twproj")->required();
  app.add_flag("--quiet", quiet, "Une seule ligne de resume");
  app.add_flag("--json", json, "Sortie JSON");
  app.add_option("--dormant-months", options.dormant_months,
                 "Mois sans modification au-dela desquels une base est dormante (defaut 24, ou TARNWICK_DORMANT_MONTHS)")
      ->check(CLI::PositiveNumber);
  app.add_option("--similarity", options.families.min_similarity,
                 "Part d'objets partages a partir de laquelle deux bases sont de la meme famille (defaut 0.3)")
      ->check(CLI::Range(0.05, 1.0));
  app.add_option("--today", options.today, "Date de reference AAAA-MM-JJ (defaut : aujourd'hui)")
      ->check([](const std::string& v) {
        return estate::months_between_valid(v) ? std::string() : std::string("date attendue AAAA-MM-JJ");
      });
  if (auto status = parse_command_line(app, args, console)) return *status;

  const auto path = platform::path_from_utf8(twproj);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }
  estate::EstateSummary summary;
  try {
    summary = estate::run_estate(path, options);
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    write_trace(console, "estate", e);
    return 1;
  }
  if (json) {
    console.out(json_text(summary_json(summary)));
    return 0;
  }
  if (!quiet) print_summary(summary, options.dormant_months, console);
  console.out(summary_line(summary));
  return 0;
}

int estate_main(const Args& args) { return estate_command(args, process_console()); }

static const Registration reg("estate", &estate_main);

}  // namespace tarnwick::cli
