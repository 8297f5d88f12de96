#include "tarnwick/cli/scan.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/staged_file.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/default_extractor.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/store.hpp"

namespace tarnwick::cli {

namespace fs = std::filesystem;

namespace {

std::mutex& opener_mutex() {
  static std::mutex mu;
  return mu;
}
ViewerOpener& opener_slot() {
  static ViewerOpener opener;
  return opener;
}

std::string lower_ext(const fs::path& p) { return to_lower_utf8(p.extension().string()); }

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string pad_right(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

struct Options {
  std::string project;
  std::optional<std::string> client;
  std::string input;
  std::string output;
  double timeout = 30.0;
  bool open = false;
  bool force = false;
  std::optional<size_t> jobs;
};

// Parses the options; gives the exit status when the command stops there
// (help, or usage and reason on a bad command line).
std::optional<int> parse_options(const Args& argv, Options& o, Console& console) {
  CLI::App app{"Scanne un dossier de bases Access et cree un projet .twproj", "tarnwick-scan"};
  app.add_option("--project", o.project, "Nom du projet")->required();
  app.add_option("--client", o.client, "Nom du client (optionnel)");
  app.add_option("--input", o.input, "Dossier des bases .mdb/.accdb (C:\\ACCESS...)")->required();
  app.add_option("--output", o.output, "Chemin du .twproj à créer")->required();
  app.add_option("--timeout", o.timeout,
                 "Timeout en secondes pour l'extraction COM de chaque objet (defaut 30)");
  app.add_flag("--open", o.open, "Ouvre le viewer dans le navigateur a la fin du scan");
  app.add_flag("--force", o.force, "Remplace le fichier de sortie meme s'il n'est pas un projet Tarnwick");
  add_jobs_option(app, o.jobs);
  return parse_command_line(app, argv, console);
}

}  // namespace

std::vector<fs::path> list_bases(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    const std::string ext = lower_ext(entry.path());
    if (std::find(ACCESS_EXT.begin(), ACCESS_EXT.end(), ext) == ACCESS_EXT.end()) continue;
    found.emplace_back(to_lower_utf8(entry.path().string()), entry.path());
  }
  std::sort(found.begin(), found.end());  // lower-cased path, then the path itself
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

void set_viewer_opener(ViewerOpener opener) {
  std::lock_guard lock(opener_mutex());
  opener_slot() = std::move(opener);
}

int scan_command(const Args& argv, Console& console, Extractor& extractor) {
  Options o;
  if (auto status = parse_options(argv, o, console)) return *status;

  std::error_code ec;
  const fs::path input = platform::path_from_utf8(o.input);
  // One file named on its own is scanned whatever its extension: it is read
  // by its content.
  const bool one_file = fs::is_regular_file(input, ec);
  if (!one_file && !fs::is_directory(input, ec)) {
    console.err("ERREUR: dossier introuvable : " + o.input);
    return 2;
  }
  // A project is replaced; any other file only when asked.
  const fs::path output = platform::path_from_utf8(o.output);
  if (!o.force && (fs::exists(output, ec) || fs::is_symlink(output, ec)) && !is_project_file(output)) {
    console.err("ERREUR: " + o.output + " existe et n'est pas un projet Tarnwick : il n'est pas remplace (--force pour le remplacer)");
    return 2;
  }
  const auto bases = one_file ? std::vector<fs::path>{input} : list_bases(input);
  if (bases.empty()) {
    console.err("ERREUR: aucune base .mdb/.accdb dans " + o.input);
    return 2;
  }

  console.out("Projet : " + o.project);
  console.out("Client : " + (o.client && !o.client->empty() ? *o.client : std::string("-")));
  console.out("Bases trouvées : " + std::to_string(bases.size()));
  for (const auto& b : bases) {
    const auto size = fs::file_size(b, ec);
    console.out("  - " + b.filename().string() + " (" + one_decimal(ec ? 0.0 : size / 1024.0 / 1024.0) + " Mo)");
  }

  Json totals = Json::object();
  {
    // The project is written beside its final name and renamed over it once
    // complete: a scan stopped before its end leaves no half project there
    // (and an earlier project under that name intact). The databases'
    // commits are not forced to the disk one by one; the last commit, of the
    // run record, is, and with it the whole file.
    const fs::path output = platform::path_from_utf8(o.output);
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    StagedFile staged(output);
    storage::ProjectStore store(staged.path());
    store.init(o.project, o.client ? std::optional<std::string_view>(*o.client) : std::nullopt);
    store.set_durable_commits(false);
    const auto run_id = store.start_run();
    size_t failed = 0;
    // Databases are taken, printed and persisted in listing order, extracted
    // ahead when there is more than one job.
    ExtractionQueue queue(bases, o.timeout, extractor, o.jobs.value_or(default_scan_jobs()));
    for (const auto& b : bases) {
      try {
        const auto counters = persist_base(store, queue.take_next(console), console);
        for (const auto& [name, value] : counters.items())
          totals[name] = (totals.contains(name) ? totals[name].get<long long>() : 0LL) + value;
      } catch (const std::exception& e) {
        ++failed;
        console.err("ERREUR sur " + b.filename().string() + " : " + e.what());
        console.err("Traceback (scan de " + b.string() + "):");
        console.err(std::string("  ") + e.what());
      } catch (...) {
        ++failed;
        console.err("ERREUR sur " + b.filename().string() + " : erreur inconnue");
      }
    }
    const char* status = failed == 0 ? "ok" : failed == bases.size() ? "failed" : "partial";
    store.commit();
    store.set_durable_commits(true);
    store.end_run(run_id, status, static_cast<std::int64_t>(bases.size()), Json{{"totals", totals}});
    store.close();
    staged.commit();
  }

  console.out("");
  console.out("=== Récapitulatif ===");
  for (const auto& [name, value] : totals.items())
    console.out("  " + pad_right(name, 20) + " : " + std::to_string(value.get<long long>()));
  console.out("");
  console.out(".twproj écrit : " + o.output);

  if (o.open) {
    ViewerOpener opener;
    {
      std::lock_guard lock(opener_mutex());
      opener = opener_slot();
    }
    try {
      if (!opener) throw std::runtime_error("viewer non disponible dans cette version");
      opener(platform::path_from_utf8(o.output));
    } catch (const std::exception& e) {
      console.err("");
      console.err(std::string("!! Impossible d'ouvrir le viewer : ") + e.what());
    }
  }
  return 0;
}

int scan_main(const Args& argv) {
  auto extractor = make_default_extractor();
  return scan_command(argv, process_console(), *extractor);
}

static const Registration reg("scan", &scan_main);

}  // namespace tarnwick::cli
