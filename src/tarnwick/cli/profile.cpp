#include "tarnwick/cli/profile.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"
#include "tarnwick/profile/isolated.hpp"
#include "tarnwick/profile/project.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::cli {

namespace {

struct Outcome {
  std::optional<profile::DatabaseProfile> profile;
  std::string error;
  double seconds = 0.0;
};

// Profiles the databases on `jobs` worker threads; `done` is called on the
// calling thread for each one in listing order.
template <class Done>
void profile_all(const std::string& twproj, const std::vector<profile::DatabasePlan>& plans,
                 const profile::ProfileOptions& options, size_t jobs, Done&& done) {
  std::vector<std::optional<Outcome>> slots(plans.size());
  std::mutex m;
  std::condition_variable cv;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < plans.size();) {
      Outcome o;
      const auto t0 = std::chrono::steady_clock::now();
      try {
        o.profile = profile::profile_isolated(twproj, plans[i], options);
      } catch (const std::exception& e) {
        o.error = e.what();
      }
      o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::lock_guard lock(m);
      slots[i] = std::move(o);
      cv.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t j = 0; j < std::min(jobs, plans.size()); ++j) workers.emplace_back(work);
  try {
    for (size_t i = 0; i < plans.size(); ++i) {
      Outcome o;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return slots[i].has_value(); });
        o = std::move(*slots[i]);
        slots[i].reset();
      }
      done(plans[i], o);
    }
  } catch (...) {
    next = plans.size();
    for (auto& w : workers) w.join();
    throw;
  }
  for (auto& w : workers) w.join();
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

}  // namespace

int profile_command(const Args& args, Console& console) {
  CLI::App app("Profile les donnees de chaque table locale d'un projet .twproj.", "tarnwick-profile");
  std::string twproj, target = "sqlserver";
  long long sample = 0;
  size_t jobs = default_scan_jobs();
  bool quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--target", target, "Base cible : sqlserver (defaut) ou postgresql");
  app.add_option("--sample", sample, "Nombre maximal de lignes lues par table (defaut : toutes)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--jobs", jobs, "Bases lues en parallele")->check(CLI::Range(size_t{1}, MAX_SCAN_JOBS));
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!migration::known_target(target)) {
    console.err("ERREUR : cible inconnue : " + target + " (sqlserver ou postgresql)");
    return 2;
  }
  const auto path = platform::path_from_utf8(twproj);
  if (!std::filesystem::exists(path)) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }

  long long columns = 0, issues = 0, blocking = 0, failed = 0;
  try {
    NullConsole silent;
    storage::migrate_twproj(path, quiet ? static_cast<Console&>(silent) : console);
    sql::Db db(twproj, /*create=*/false);
    db.exec("PRAGMA foreign_keys=ON");
    const auto plans = profile::read_plans(db);
    profile::ProfileOptions options;
    options.target = target;
    options.sample = sample;
    if (!quiet)
      console.out("[profile] " + std::to_string(plans.size()) + " base(s), cible " + target +
                  (sample > 0 ? ", " + std::to_string(sample) + " lignes au plus par table" : ""));
    profile_all(twproj, plans, options, jobs, [&](const profile::DatabasePlan& plan, Outcome& o) {
      if (!o.profile) {
        ++failed;
        console.out("[profile] " + plan.display_name + " : ERREUR " + o.error);
        return;
      }
      const auto& p = *o.profile;
      long long b = 0;
      for (const auto& i : p.issues) b += i.severity == "bloquant";
      profile::save_profile(db, plan, p, target, sample > 0);
      columns += static_cast<long long>(p.columns.size());
      issues += static_cast<long long>(p.issues.size());
      blocking += b;
      if (!quiet) {
        console.out("[profile] " + plan.display_name + " : " + std::to_string(p.tables) + " tables, " +
                    std::to_string(p.rows) + " lignes, " + std::to_string(p.columns.size()) + " colonnes, " +
                    std::to_string(p.issues.size()) + " anomalies dont " + std::to_string(b) + " bloquantes (" +
                    seconds_text(o.seconds) + " s)");
        for (const auto& e : p.errors) console.out("    !! " + e);
      }
    });
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    write_trace(console, "profile", e);
    return 3;
  }
  console.out("[profile] " + std::to_string(columns) + " colonnes profilees, " + std::to_string(issues) +
              " anomalies dont " + std::to_string(blocking) + " bloquantes" +
              (failed ? ", " + std::to_string(failed) + " base(s) illisible(s)" : ""));
  return 0;
}

int profile_main(const Args& args) { return profile_command(args, process_console()); }

static const Registration reg("profile", &profile_main);
static const Registration child_reg(profile::PROFILE_CHILD_WORD, &profile::profile_child_main);

}  // namespace tarnwick::cli
