#include "tarnwick/cli/assess.hpp"

#include <cstdio>
#include <filesystem>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/migration/assessment.hpp"
#include "tarnwick/migration/store.hpp"

namespace tarnwick::cli {

namespace {

using migration::hours_text;

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

void print_summary(const migration::Summary& s, Console& console) {
  const std::string rule(60, '=');
  console.out(rule);
  console.out("[assess] cible : " + s.target);
  console.out("[assess] " + std::to_string(s.objects) + " objets evalues, " + std::to_string(s.issues) +
              " points de migration, " + hours_text(s.hours) + " h estimees");
  if (!s.scenarios.empty()) {
    console.out("  - deux scenarios :");
    for (const auto& x : s.scenarios) {
      console.out("      " + pad_left(hours_text(x.hours), 9) + " h  (" + hours_text(x.low) + " a " +
                  hours_text(x.high) + " h)  " + x.label);
      console.out("                 " + x.assumptions);
    }
  }
  console.out("  - par severite :");
  for (const auto& [sev, n] : s.by_severity)
    console.out("      " + pad_left(std::to_string(n), 6) + "  " + migration::severity_label(sev));
  if (!s.by_category.empty()) {
    console.out("  - par categorie :");
    for (const auto& [cat, n] : s.by_category)
      console.out("      " + pad_left(std::to_string(n), 6) + "  " + migration::category_label(cat));
  }
  if (!s.databases.empty()) {
    console.out("  - heures par base :");
    for (const auto& d : s.databases)
      console.out("      " + pad_left(hours_text(d.hours), 9) + " h  note " + std::to_string(d.grade) + "  " + d.name +
                  " (" + std::to_string(d.objects) + " objets, " + std::to_string(d.blocking) + " bloquants)");
  }
  if (!s.processes.empty()) {
    console.out("  - heures par process :");
    for (const auto& p : s.processes)
      console.out("      " + pad_left(hours_text(p.hours), 9) + " h  note " + std::to_string(p.grade) + "  " + p.name +
                  " (" + std::to_string(p.objects) + " objets, " + std::to_string(p.blocking) + " bloquants)");
  }
  if (!s.heaviest.empty()) {
    console.out("  - les " + std::to_string(s.heaviest.size()) + " objets les plus lourds :");
    for (const auto& o : s.heaviest)
      console.out("      " + pad_left(hours_text(o.base_hours + o.rule_hours), 9) + " h  note " +
                  std::to_string(o.grade) + "  " + o.kind + " " + o.name + " (" + o.database + ")");
  }
  console.out(rule);
}

Json summary_json(const migration::Summary& s) {
  Json j = Json::object();
  j["target"] = s.target;
  j["objects"] = s.objects;
  j["issues"] = s.issues;
  j["hours"] = s.hours;
  Json sev = Json::object();
  for (const auto& [k, n] : s.by_severity) sev[k] = n;
  j["by_severity"] = sev;
  Json cat = Json::object();
  for (const auto& [k, n] : s.by_category) cat[k] = n;
  j["by_category"] = cat;
  Json dbs = Json::array();
  for (const auto& d : s.databases)
    dbs.push_back(Json{{"database", d.name}, {"objects", d.objects}, {"issues", d.issues}, {"blocking", d.blocking},
                       {"hours", d.hours}, {"grade", d.grade}});
  j["databases"] = dbs;
  Json procs = Json::array();
  for (const auto& p : s.processes)
    procs.push_back(Json{{"process", p.name}, {"objects", p.objects}, {"issues", p.issues}, {"blocking", p.blocking},
                         {"hours", p.hours}, {"grade", p.grade}});
  j["processes"] = procs;
  Json heavy = Json::array();
  for (const auto& o : s.heaviest)
    heavy.push_back(Json{{"object_id", o.id}, {"name", o.name}, {"kind", o.kind}, {"database", o.database},
                         {"base_hours", o.base_hours}, {"rule_hours", o.rule_hours}, {"grade", o.grade}});
  j["heaviest"] = heavy;
  Json scenarios = Json::array();
  for (const auto& x : s.scenarios)
    scenarios.push_back(Json{{"scenario", x.id}, {"label", x.label}, {"hours", x.hours}, {"hours_low", x.low},
                             {"hours_high", x.high}, {"assumptions", x.assumptions}});
  j["scenarios"] = scenarios;
  return j;
}

}  // namespace

int assess_command(const Args& args, Console& console) {
  CLI::App app("Evalue la preparation de la migration d'un projet .twproj.", "tarnwick-assess");
  std::string twproj, target = "sqlserver", model_path;
  bool json = false, quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--target", target, "Base cible : sqlserver (defaut) ou postgresql");
  app.add_option("--model", model_path, "Fichier JSON qui remplace des coefficients du modele d'effort");
  app.add_flag("--json", json, "Resume en JSON sur la sortie standard");
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (!migration::known_target(target)) {
    console.err("ERREUR : cible inconnue : " + target + " (sqlserver ou postgresql)");
    return 2;
  }
  if (!std::filesystem::exists(platform::path_from_utf8(twproj))) {
    console.err("ERREUR : .twproj introuvable : " + twproj);
    return 2;
  }
  migration::EffortModel model;
  if (!model_path.empty()) {
    try {
      model = migration::load_model(platform::path_from_utf8(model_path));
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR : ") + e.what());
      return 2;
    }
  }

  migration::Summary summary;
  try {
    sql::Db db(twproj, /*create=*/false);
    db.exec("PRAGMA foreign_keys=ON");
    migration::ensure_tables(db);
    if (!quiet && !json) console.out("[assess] lecture du projet...");
    const auto assessment = migration::assess_project(db, target, model);
    migration::save_assessment(db, assessment, model);
    summary = migration::read_summary(db, target, model);
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    write_trace(console, "assess", e);
    return 3;
  }
  if (json) {
    console.out(json_text(summary_json(summary)));
  } else if (!quiet) {
    print_summary(summary, console);
  } else {
    console.out("[assess] " + std::to_string(summary.issues) + " points de migration, " + hours_text(summary.hours) +
                " h estimees");
  }
  return 0;
}

int assess_main(const Args& args) { return assess_command(args, process_console()); }

static const Registration reg("assess", &assess_main);

}  // namespace tarnwick::cli
