#include "tarnwick/cli/estimate.hpp"


#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/cli/scan.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/parsing/catalog_estimate.hpp"

namespace tarnwick::cli {

namespace fs = std::filesystem;

namespace {

constexpr double CATALOG_TIMEOUT_S = 120.0;

// The kinds the AI enrichment describes.
const char* const CLASSIFIABLE[] = {"table", "query", "form", "report", "module", "macro"};

const std::map<std::string, std::string> KIND_WORDS = {
    {"table", "tables"},   {"column", "colonnes"}, {"index", "index"},       {"query", "requetes"},
    {"module", "modules"}, {"form", "formulaires"}, {"report", "etats"}, {"macro", "macros"}};

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string duration_text(double s) {
  if (s < 60) return fixed(s, 0) + " s";
  const long total = std::lround(s);
  if (total < 3600) return std::to_string(total / 60) + " min " + std::to_string(total % 60) + " s";
  return std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min";
}

// The estimate of one file, in a child process when the program can serve
// as one.
CatalogEstimate estimate_one(const fs::path& file) {
  const std::string* program = extract_program();
  if (!program) return estimate_catalog(file.string());
  ChildOptions child;
  child.argv = {*program, CATALOG_CHILD_WORD, file.string()};
  child.env.emplace_back("TARNWICK_NO_UPDATE_CHECK", "1");
  child.timeout_seconds = CATALOG_TIMEOUT_S;
  child.channel_fd = EXTRACT_CHANNEL_FD;
  std::optional<Json> result;
  const ChildOutcome outcome = run_child(child, [&](ChildStream stream, std::string_view line) {
    if (stream != ChildStream::Channel) return;
    try {
      Json m = parse_json(line);
      if (m.is_object() && m.contains("estimate")) result = m["estimate"];
    } catch (const std::exception&) {
    }
  });
  if (result) {
    try {
      return catalog_estimate_from_json(*result);
    } catch (const std::exception&) {
    }
  }
  CatalogEstimate e;
  e.format = "inconnu";
  for (const char* k : ESTIMATE_KINDS) e.counts[k] = 0;
  if (!outcome.started)
    e.damage = "lecture impossible : " + outcome.start_error;
  else if (outcome.timed_out)
    e.damage = "lecture du catalogue interrompue : delai de " + fixed(CATALOG_TIMEOUT_S, 0) + " s depasse";
  else if (!outcome.exited)
    e.damage = "lecture du catalogue interrompue : signal " + signal_name(outcome.signal);
  else
    e.damage = "lecture du catalogue sans resultat (code " + std::to_string(outcome.exit_code) + ")";
  return e;
}

}  // namespace

double estimated_scan_seconds(size_t databases, long long objects, size_t jobs, size_t processors) {
  if (databases == 0) return 0.0;
  const size_t workers = std::max<size_t>(1, std::min({jobs, databases, std::max<size_t>(processors, 1)}));
  const double shared_by = 1.0 + static_cast<double>(workers - 1) * SCAN_PARALLEL_EFFICIENCY;
  return SCAN_SECONDS_FIXED +
         (static_cast<double>(databases) * SCAN_SECONDS_PER_DATABASE + static_cast<double>(objects) * SCAN_SECONDS_PER_OBJECT) /
             shared_by;
}

int estimate_command(const Args& args, Console& console) {
  CLI::App app("Estime le cout et le temps d'un scan, avant de le lancer.", "tarnwick-estimate");
  std::string input;
  bool json = false;
  int batch_size = 10;
  double prompt_tokens = 900, input_tokens_per_object = 250, output_tokens_per_object = 150;
  double price_in = 0.15, price_out = 0.60;
  app.add_option("input", input, "Dossier des bases .mdb/.accdb")->required();
  app.add_flag("--json", json, "Sortie JSON");
  std::optional<size_t> jobs_option;
  add_jobs_option(app, jobs_option);
  app.add_option("--batch-size", batch_size, "Objets par requete IA (defaut 10)")->check(CLI::PositiveNumber);
  app.add_option("--prompt-tokens", prompt_tokens, "Tokens fixes par batch : consignes et taxonomie (defaut 900)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--input-tokens-per-object", input_tokens_per_object, "Tokens de contexte par objet envoye (defaut 250)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--output-tokens-per-object", output_tokens_per_object, "Tokens de reponse par objet (defaut 150)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--price-input", price_in, "Prix par million de tokens en entree, USD (defaut 0.15)")->check(CLI::NonNegativeNumber);
  app.add_option("--price-output", price_out, "Prix par million de tokens en sortie, USD (defaut 0.60)")->check(CLI::NonNegativeNumber);
  if (auto status = parse_command_line(app, args, console)) return *status;

  std::error_code ec;
  if (!fs::is_directory(platform::path_from_utf8(input), ec)) {
    console.err("ERREUR : dossier introuvable : " + input);
    return 2;
  }
  const auto bases = list_bases(platform::path_from_utf8(input));
  if (bases.empty()) {
    console.err("ERREUR : aucune base .mdb/.accdb dans " + input);
    return 2;
  }

  Json files = Json::array();
  Json totals = Json::object();
  for (const char* k : ESTIMATE_KINDS) totals[k] = 0;
  long long total_bytes = 0, protected_count = 0, damaged_count = 0, workgroup_count = 0, readable = 0;
  if (!json) {
    console.out("[estimate] Dossier : " + input);
    console.out("[estimate] Bases trouvees : " + std::to_string(bases.size()));
  }
  for (const auto& b : bases) {
    const auto size = static_cast<long long>(fs::file_size(b, ec));
    const CatalogEstimate e = estimate_one(b);
    total_bytes += ec ? 0 : size;
    std::string status = "ok";
    if (e.protection) {
      status = "protected";
      ++protected_count;
    } else if (e.damage) {
      status = "damaged";
      ++damaged_count;
    } else if (e.workgroup) {
      status = "workgroup";
      ++workgroup_count;
    } else {
      ++readable;
      for (const char* k : ESTIMATE_KINDS) totals[k] = totals[k].get<long long>() + e.counts[k].get<long long>();
    }
    Json f = {{"file", b.filename().string()}, {"size_bytes", size}, {"format", e.format}, {"status", status},
              {"reason", e.protection ? Json(*e.protection)
                         : e.damage   ? Json(*e.damage)
                         : e.workgroup ? Json(*e.workgroup)
                                       : Json(nullptr)},
              {"counts", status == "ok" ? e.counts : Json(nullptr)}};
    if (e.password_accepted) f["password_accepted"] = true;
    if (!json) {
      std::string line = "  - " + b.filename().string() + " (" + fixed(size / 1048576.0, 1) + " Mo, " + e.format + ") : ";
      if (e.protection) {
        line += "protegee (" + *e.protection + ")";
      } else if (e.damage) {
        line += "endommagee (" + *e.damage + ")";
      } else if (e.workgroup) {
        line += "pas une base (" + *e.workgroup + ")";
      } else {
        std::string parts;
        for (const char* k : ESTIMATE_KINDS)
          parts += (parts.empty() ? "" : ", ") + std::to_string(e.counts[k].get<long long>()) + " " + KIND_WORDS.at(k);
        line += parts;
        if (e.password_accepted) line += " (mot de passe accepte)";
      }
      console.out(line);
    }
    files.push_back(std::move(f));
  }

  long long objects = 0, classifiable = 0;
  for (const char* k : ESTIMATE_KINDS) objects += totals[k].get<long long>();
  for (const char* k : CLASSIFIABLE) classifiable += totals[k].get<long long>();
  const size_t jobs = jobs_option.value_or(default_scan_jobs());
  const size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const double scan_s = estimated_scan_seconds(bases.size(), objects, jobs, processors);
  const long long batches = (classifiable + batch_size - 1) / batch_size;
  const double tokens_in = batches * prompt_tokens + classifiable * input_tokens_per_object;
  const double tokens_out = classifiable * output_tokens_per_object;
  const double cost = tokens_in / 1e6 * price_in + tokens_out / 1e6 * price_out;

  if (json) {
    Json doc = {{"folder", input},
                {"files", files},
                {"totals", {{"databases", bases.size()}, {"readable", readable}, {"protected", protected_count},
                            {"damaged", damaged_count}, {"workgroup", workgroup_count}, {"size_bytes", total_bytes}, {"objects", objects}, {"counts", totals}}},
                {"scan", {{"estimated_seconds", std::round(scan_s * 100) / 100},
                          {"jobs", jobs},
                          {"seconds_fixed", SCAN_SECONDS_FIXED},
                          {"seconds_per_database", SCAN_SECONDS_PER_DATABASE},
                          {"seconds_per_object", SCAN_SECONDS_PER_OBJECT},
                          {"parallel_efficiency", SCAN_PARALLEL_EFFICIENCY},
                          {"rate_source", "bench_scan_rate"}}},
                {"ai", {{"objects", classifiable}, {"batch_size", batch_size}, {"batches", batches},
                        {"input_tokens", std::llround(tokens_in)}, {"output_tokens", std::llround(tokens_out)},
                        {"price_input_per_million", price_in}, {"price_output_per_million", price_out},
                        {"estimated_cost_usd", std::round(cost * 10000) / 10000}}}};
    console.out(doc.dump(2, ' ', false, Json::error_handler_t::replace));
    return 0;
  }
  console.out("");
  console.out("=== Totaux ===");
  console.out("  bases               : " + std::to_string(bases.size()) + " (" + std::to_string(readable) + " lisibles, " +
              std::to_string(protected_count) + " protegees, " + std::to_string(damaged_count) + " endommagees" +
              (workgroup_count ? ", " + std::to_string(workgroup_count) + " fichier(s) de groupe de travail" : std::string()) +
              ")");
  console.out("  taille              : " + fixed(total_bytes / 1048576.0, 1) + " Mo");
  for (const char* k : ESTIMATE_KINDS) {
    std::string label = KIND_WORDS.at(k);
    label.resize(20, ' ');
    console.out("  " + label + ": " + std::to_string(totals[k].get<long long>()));
  }
  console.out("  objets              : " + std::to_string(objects));
  console.out("");
  console.out("Temps de scan estime : ~" + duration_text(scan_s) + " (" + fixed(SCAN_SECONDS_PER_DATABASE * 1000, 1) +
              " ms par base + " + fixed(SCAN_SECONDS_PER_OBJECT * 1000, 3) + " ms par objet, " + std::to_string(jobs) +
              " base(s) en parallele, mesure par bench_scan_rate)");
  console.out("Cout IA estime (enrichissement) : " + std::to_string(classifiable) + " objets, " + std::to_string(batches) +
              " batches de " + std::to_string(batch_size) + ", ~" + std::to_string(std::llround(tokens_in)) +
              " tokens en entree + ~" + std::to_string(std::llround(tokens_out)) + " en sortie, ~" + fixed(cost, 2) +
              " USD (" + fixed(price_in, 2) + " / " + fixed(price_out, 2) + " USD par million de tokens)");
  return 0;
}

int estimate_main(const Args& args) { return estimate_command(args, process_console()); }

namespace {

int catalog_child_main(const Args& args) {
  int fd = platform::inherited_channel(EXTRACT_CHANNEL_FD);
  if (fd < 0) fd = 1;
  if (args.size() != 1) return 2;
  std::string line = Json{{"estimate", to_json(estimate_catalog(args[0]))}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  platform::write_all(fd, line);
  return 0;
}

const Registration reg("estimate", &estimate_main);
const Registration child_reg(CATALOG_CHILD_WORD, &catalog_child_main);

}  // namespace

}  // namespace tarnwick::cli
