#include "tarnwick/cli/wizard/pipeline.hpp"

#include <cmath>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/ai/env.hpp"
#include "tarnwick/ai/pipeline.hpp"
#include "tarnwick/ai/provider.hpp"
#include "tarnwick/cli/assess.hpp"
#include "tarnwick/cli/profile.hpp"
#include "tarnwick/cli/detect.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/cli/server/desktop.hpp"
#include "tarnwick/cli/vendor_bootstrap.hpp"
#include "tarnwick/cli/estate.hpp"
#include "tarnwick/cli/lineage.hpp"
#include "tarnwick/cli/wizard/state.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/staged_file.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/export/xlsx_process.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/parsing/default_extractor.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

namespace tarnwick::cli::wizard {

namespace {

constexpr double SCAN_WEIGHT = 70.0;
constexpr double STEPS_WEIGHT = 100.0 - 70.0 - 5.0 - 2.0;  // 23
constexpr double SCAN_TIMEOUT_SECONDS = 30.0;

[[noreturn]] void missing_module() {
  throw std::runtime_error("module non disponible dans cette version du programme");
}

void status(const std::string& message) { _broadcast(Event{{"type", "status"}, {"message", message}}); }

void _set_progress(double percent) {
  const double p = std::min(percent, 100.0);
  _broadcast(Event{{"type", "progress"}, {"percent", std::round(p * 10.0) / 10.0}});
}

bool _check_cancel() {
  if (!state().cancel_requested) return false;
  _broadcast(Event{{"type", "cancelled"}, {"message", "Analyse interrompue par l'utilisateur."}});
  state().cancelled = true;
  state().is_running = false;
  return true;
}

void fail(const std::string& message) {
  {
    std::lock_guard g(state().lock);
    state().error = message;
  }
  state().is_running = false;
  _broadcast(Event{{"type", "error"}, {"message", message}});
}

void warning(const std::string& message) {
  _broadcast(Event{{"type", "scan_warning"}, {"file", ""}, {"message", message}});
}

// Keeps what became of one report of this run (GET /api/status tells it).
void record_report(const char* format, Json outcome) {
  std::lock_guard g(state().lock);
  if (!state().run_reports.is_object()) state().run_reports = Json::object();
  state().run_reports[format] = std::move(outcome);
}

// Replaces the default taxonomy with the user's list, in one transaction.
void store_processes(const fs::path& project, const Json& processes) {
  sql::Db db(project.string(), /*create=*/false);
  sql::transaction(db, [&] {
    db.exec("DELETE FROM processes");
    auto st = db.prepare("INSERT INTO processes (name, description, color, display_order) VALUES (?, ?, ?, ?)");
    std::int64_t order = 0;
    for (const auto& p : processes) {
      auto text = [&](const char* key, const char* fallback) {
        const Json v = p.is_object() ? p.value(key, Json(fallback)) : Json(fallback);
        return v.is_string() ? v.get<std::string>() : (v.is_null() ? std::string(fallback) : json_text(v));
      };
      st.reset();
      st.bind(1, text("name", "")).bind(2, text("description", "")).bind(3, text("color", "#888888")).bind(4, order++);
      st.run();
    }
  });
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::int64_t count_sources(storage::ProjectStore& store) {
  auto st = store.conn().prepare("SELECT COUNT(*) FROM sources");
  return st.step() ? st.int64(0) : 0;
}

// The state of the database just persisted (the newest source) and, when it
// is not whole, the message the project holds for it (the count of read
// errors and the first one).
std::pair<std::string, std::string> source_outcome(storage::ProjectStore& store) {
  auto st = store.conn().prepare(
      "SELECT s.scan_status, (SELECT COUNT(*) FROM scan_errors e WHERE e.source_id = s.id), "
      "(SELECT e.message FROM scan_errors e WHERE e.source_id = s.id AND e.message IS NOT NULL AND e.message <> '' "
      "ORDER BY CASE e.phase WHEN 'open' THEN 0 ELSE 1 END, e.id LIMIT 1) FROM sources s ORDER BY s.id DESC LIMIT 1");
  if (!st.step()) return {"ok", ""};
  const std::string status = st.text(0);
  if (status == "ok") return {status, ""};
  const long long errors = st.int64(1);
  std::string message = st.is_null(2) ? std::string("une partie de la base n'a pas pu être lue") : st.text(2);
  if (errors > 1) message = std::to_string(errors) + " erreurs de lecture, dont : " + message;
  return {status, message};
}

// A database whose scan failed before its source row was written (gone
// since it was selected, unreadable) still appears in the project: a failed
// source with the error. Gives the error as the page shows it.
std::string record_failed_source(storage::ProjectStore& store, const FileRecord& f, std::int64_t sources_before,
                                 const std::string& error) {
  const fs::path path = platform::path_from_utf8(f.path);
  std::error_code ec;
  const bool missing = !fs::exists(path, ec);
  const std::string why = missing ? "Base introuvable au moment de l'analyse : " + f.path : error;
  try {
    if (count_sources(store) == sources_before) {
      const auto source = store.add_source(platform::utf8_path(path.stem()), f.path, 0, 0.0, 0.0, "failed");
      store.add_scan_error(source, "open", missing ? "file_missing" : "scan_failed", std::nullopt, why);
      store.commit();
    }
  } catch (const std::exception&) {
    // The event still tells the page.
  }
  return why;
}

bool action(const Json& actions, const char* key) {
  const Json v = actions.is_object() ? actions.value(key, Json(false)) : Json(false);
  return v.is_boolean() ? v.get<bool>() : false;
}

// The target the page chose; anything but a known target is the default.
std::string assess_target(const Json& actions) {
  const Json v = actions.is_object() ? actions.value("assess_target", Json("sqlserver")) : Json("sqlserver");
  const std::string t = v.is_string() ? v.get<std::string>() : std::string();
  return migration::known_target(t) ? t : std::string("sqlserver");
}

void run(const std::string& project_name, const Json& processes, const Json& actions) {
  const PipelineHooks hooks = pipeline_hooks();
  NullConsole quiet;

  const std::vector<FileRecord> files = state().files();
  if (files.empty()) return fail("Aucun fichier sélectionné");
  const bool enrich_possible = processes.is_array() && !processes.empty();

  const std::string file_name = project_file_name(project_name);
  const fs::path project = fs::path(platform::path_from_utf8(files.front().path)).parent_path() / file_name;

  // The project of an earlier run with this name is kept under a dated
  // name (with the user's process work); a file that is no project stays
  // as it is and the run does not start.
  std::error_code ec;
  if (fs::exists(project, ec) || fs::is_symlink(project, ec)) {
    if (!is_project_file(project))
      return fail("Un fichier " + file_name + " existe déjà dans " + project.parent_path().string() +
                  " et n'est pas un projet Tarnwick : il est laisse tel quel. Choisissez un autre nom de projet.");
    const fs::path kept = kept_project_path(project, std::time(nullptr));
    try {
      keep_project_as(project, kept);
    } catch (const std::exception& e) {
      return fail(std::string("Le projet existant ne peut pas être conservé : ") + e.what());
    }
    _broadcast(Event{{"type", "project_kept"},
                     {"path", kept.string()},
                     {"message", "Le projet existant " + file_name + " a été conservé sous le nom " +
                                     kept.filename().string() + "."}});
  }

  status("Création du projet " + file_name + "...");
  _set_progress(1);

  long long total_objects = 0;
  {
    // As the scan command does: the project is written beside its final
    // name, as one transaction, and renamed over it once every database is
    // in; a run cancelled or stopped before leaves no half project there.
    StagedFile staged(project);
    storage::ProjectStore store(staged.path());
    store.init(project_name.empty() ? std::string("Audit") : project_name);
    store.set_durable_commits(false);
    if (state().cancel_requested) {
      store.close();
      _check_cancel();
      return;
    }
    auto extractor = hooks.make_extractor();
    const int n = static_cast<int>(files.size());
    // Databases are taken, printed and persisted in the order of the list,
    // extracted ahead when there is more than one job.
    std::vector<fs::path> paths;
    for (const auto& f : files) paths.emplace_back(f.path);
    ExtractionQueue queue(std::move(paths), SCAN_TIMEOUT_SECONDS, *extractor, default_scan_jobs());
    for (int i = 1; i <= n; ++i) {
      if (state().cancel_requested) {
        queue.stop();
        store.close();
        _check_cancel();
        return;
      }
      const FileRecord& f = files[i - 1];
      const std::int64_t sources_before = count_sources(store);
      _broadcast(Event{{"type", "scan_start"}, {"file", f.name}, {"index", i}, {"total", n}});
      try {
        _StreamInterceptor interceptor(f.name, i, n, &quiet);
        PreparedBase extracted = queue.take_next(interceptor);
        // An extraction cut short by a cancellation is not recorded.
        if (state().cancel_requested) {
          queue.stop();
          store.close();
          _check_cancel();
          return;
        }
        const ScanCounters c = persist_base(store, std::move(extracted), interceptor);
        const long long objects = c.tables_total + c.queries + c.forms + c.reports + c.modules + c.macros;
        total_objects += objects;
        const auto [scan_status, message] = source_outcome(store);
        _broadcast(Event{{"type", "scan_complete"}, {"file", f.name}, {"index", i}, {"total", n}, {"objects", objects},
                         {"status", scan_status}, {"message", message}});
      } catch (const std::exception& e) {
        const std::string why = record_failed_source(store, f, sources_before, e.what());
        _broadcast(Event{{"type", "scan_error"}, {"file", f.name}, {"index", i}, {"total", n}, {"error", why}});
      }
      _set_progress(i * SCAN_WEIGHT / n);
    }
    queue.stop();
    // A cancellation while the last database was being written: nothing is
    // kept under the project's name.
    if (_check_cancel()) return;
    store.set_durable_commits(true);
    store.close();
    staged.commit();
  }

  status("Préparation de la base de données...");
  storage::migrate_twproj(project, quiet);
  _set_progress(72.5);

  if (enrich_possible) {
    status("Enregistrement des processus métier...");
    store_processes(project, processes);
  }
  _set_progress(75);
  if (_check_cancel()) return;

  status("Analyse du parc : familles, liaisons et usage...");
  try {
    if (!hooks.estate) missing_module();
    hooks.estate(project, quiet);
    status("Analyse du parc terminée.");
  } catch (const std::exception& e) {
    warning(std::string("Analyse du parc : ") + e.what());
  }
  if (_check_cancel()) return;

  std::vector<std::string> steps;
  if (action(actions, "detect")) steps.push_back("detect");
  if (action(actions, "lineage")) steps.push_back("lineage");
  if (action(actions, "profile")) steps.push_back("profile");
  if (action(actions, "assess")) steps.push_back("assess");
  if (enrich_possible && action(actions, "enrich")) steps.push_back("enrich");
  for (const char* s : {"export_word", "export_pptx", "export_xlsx"}) steps.push_back(s);
  const double worth = STEPS_WEIGHT / static_cast<double>(steps.size());
  const fs::path out_dir = project.parent_path();

  auto report = [&](const char* before, const PipelineHooks::Export& fn, const char* format, const char* after,
                    const char* label) {
    status(before);
    try {
      if (!fn) missing_module();
      if (auto written = fn(project, out_dir, quiet)) {
        record_report(format, Json{{"path", written->string()}});
        _broadcast(Event{{"type", "export_ready"}, {"format", format}, {"path", written->string()}});
      }
      status(after);
    } catch (const std::exception& e) {
      // The warning names its format, so that the page says which report failed.
      record_report(format, Json{{"error", e.what()}});
      _broadcast(Event{{"type", "scan_warning"},
                       {"file", ""},
                       {"message", std::string(label) + ": " + e.what()},
                       {"format", format}});
    }
  };

  double progress = 75;
  for (const auto& step : steps) {
    if (_check_cancel()) return;
    if (step == "detect") {
      status("Détection des problèmes de qualité...");
      try {
        if (!hooks.detect) missing_module();
        hooks.detect(project, quiet);
        status("Détection terminée.");
      } catch (const std::exception& e) {
        warning(std::string("Détection : ") + e.what());
      }
    } else if (step == "lineage") {
      status("Analyse du lignage des données...");
      try {
        if (!hooks.lineage) missing_module();
        hooks.lineage(project, quiet);
        status("Lignage terminé.");
      } catch (const std::exception& e) {
        warning(std::string("Lignage : ") + e.what());
      }
    } else if (step == "profile") {
      status("Profil des données...");
      try {
        if (!hooks.profile) missing_module();
        hooks.profile(project, assess_target(actions), quiet);
        status("Profil des données terminé.");
      } catch (const std::exception& e) {
        warning(std::string("Profil des données : ") + e.what());
      }
    } else if (step == "assess") {
      status("Évaluation de la migration...");
      try {
        if (!hooks.assess) missing_module();
        hooks.assess(project, assess_target(actions), quiet);
        status("Évaluation de la migration terminée.");
      } catch (const std::exception& e) {
        warning(std::string("Évaluation de la migration : ") + e.what());
      }
    } else if (step == "enrich") {
      _broadcast(Event{{"type", "enrich_start"}, {"message", "Enrichissement IA en cours..."}});
      try {
        if (!hooks.enrich) missing_module();
        _StreamInterceptor interceptor("enrich", 0, 0, &quiet);
        hooks.enrich(project, interceptor);
        _broadcast(Event{{"type", "enrich_complete"}});
      } catch (const std::exception& e) {
        _broadcast(Event{{"type", "enrich_error"}, {"error", e.what()}});
      }
    } else if (step == "export_word") {
      report("Génération du rapport Word...", hooks.export_word, "word", "Rapport Word généré.", "Export Word");
    } else if (step == "export_pptx") {
      report("Génération de la synthèse PowerPoint...", hooks.export_pptx, "pptx", "Synthèse PowerPoint générée.",
             "Export PPTX");
    } else if (step == "export_xlsx") {
      report("Génération de l'inventaire Excel...", hooks.export_xlsx, "xlsx", "Inventaire Excel généré.",
             "Export XLSX");
    }
    progress += worth;
    _set_progress(progress);
  }
  if (_check_cancel()) return;

  status("Finalisation...");
  try {
    if (hooks.bootstrap_vendor) hooks.bootstrap_vendor(quiet);
  } catch (...) {
    // The viewer fetches its files again next time.
  }

  {
    std::lock_guard g(state().lock);
    state().project_path = project;
  }
  state().is_complete = true;
  state().is_running = false;
  _set_progress(100);
  _broadcast(Event{{"type", "complete"}, {"project_path", project.string()}, {"total_objects", total_objects}});
}

void server_vendor(Console& console) { bootstrap_vendor(server::_ui_root(), console); }

}  // namespace

std::string project_file_name(const std::string& project_name) {
  std::string base = project_name;
  for (char& c : base)
    if (c == ' ') c = '_';
  if (base.empty()) base = "audit";
  for (char& c : base)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return base + ".twproj";
}

PipelineHooks default_hooks() {
  PipelineHooks h;
  // Cancelling the run stops the extraction children at once.
  h.make_extractor = [] { return make_default_extractor(&state().cancel_requested); };
  h.estate = [](const fs::path& project, Console& console) {
    const int status = estate_command({project.string(), "--quiet"}, console);
    if (status != 0) throw std::runtime_error("échec de l'analyse du parc (statut " + std::to_string(status) + ")");
  };
  h.detect = [](const fs::path& project, Console& console) { detect_command({project.string()}, console); };
  h.lineage = [](const fs::path& project, Console& console) { lineage_command({project.string()}, console); };
  h.assess = [](const fs::path& project, const std::string& target, Console& console) {
    const int status = assess_command({project.string(), "--target", target, "--quiet"}, console);
    if (status != 0) throw std::runtime_error("échec de l'évaluation de la migration (statut " + std::to_string(status) + ")");
  };
  h.profile = [](const fs::path& project, const std::string& target, Console& console) {
    const int status = profile_command({project.string(), "--target", target, "--quiet"}, console);
    if (status != 0) throw std::runtime_error("échec du profil des données (statut " + std::to_string(status) + ")");
  };
  h.enrich = [](const fs::path& project, Console& console) {
    ai::report_dotenv(ai::load_dotenv(), "[enrich]", false, console);
    auto client = ai::make_ai_client();
    // Cancelling the run gives up the AI exchange under way.
    client->set_cancel(&state().cancel_requested);
    ai::EnrichConfig config;
    config.batch_size = 10;
    config.auto_accept_threshold = 0.9;
    config.workers = 4;
    config.verbose = false;
    const ai::EnrichStats stats = ai::enrich_project(project.string(), *client, config, console);
    if (state().cancel_requested) return;  // the run says it was cancelled
    if (stats.every_request_failed())
      throw std::runtime_error("aucune requête IA n'a abouti (" + std::to_string(stats.errors) +
                               " lot(s) en erreur) : clé, adresse ou service à vérifier");
  };
  h.export_word = [](const fs::path& project, const fs::path& out_dir, Console& console) -> std::optional<fs::path> {
    auto stats = exporting::export_report(project, out_dir, std::nullopt, /*verbose=*/true, console);
    if (stats.files_written.empty()) return std::nullopt;
    return fs::path(platform::path_from_utf8(stats.files_written.front()));
  };
  h.export_pptx = [](const fs::path& project, const fs::path& out_dir, Console& console) {
    return reports::export_pptx(project, out_dir, /*verbose=*/true, console).file_path;
  };
  h.export_xlsx = [](const fs::path& project, const fs::path& out_dir, Console& console) {
    return reports::export_xlsx(project, out_dir, /*verbose=*/true, console).file_path;
  };
  h.bootstrap_vendor = [](Console& console) { server_vendor(console); };
  return h;
}

PipelineHooks& pipeline_hooks() {
  static PipelineHooks hooks = default_hooks();
  return hooks;
}

void _run_pipeline(const std::string& project_name, const Json& processes, const Json& actions) {
  // Access automation (COM) exists only on Windows; here the scan reads the
  // files itself, so there is no apartment to initialise on this thread.
  try {
    run(project_name, processes, actions);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("erreur inconnue");
  }
  _end_streams();
}

}  // namespace tarnwick::cli::wizard
