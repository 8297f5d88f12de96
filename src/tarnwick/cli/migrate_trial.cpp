#include "tarnwick/cli/migrate_trial.hpp"

#include <filesystem>
#include <map>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/pgtrial/data_copy.hpp"
#include "tarnwick/pgtrial/estate.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/server.hpp"
#include "tarnwick/pgtrial/trials.hpp"

namespace tarnwick::cli {

namespace {

void print_summary(const std::vector<pgtrial::TrialRow>& rows, bool data, Console& console) {
  std::map<std::string, std::map<std::string, int>> by_step;  // step -> status -> count
  for (const auto& r : rows) ++by_step[r.step][r.status];
  auto count = [&](const char* step, const char* status) {
    auto s = by_step.find(step);
    if (s == by_step.end()) return 0;
    auto n = s->second.find(status);
    return n == s->second.end() ? 0 : n->second;
  };
  auto total = [&](const char* step) {
    int n = 0;
    if (auto s = by_step.find(step); s != by_step.end())
      for (const auto& [k, v] : s->second) n += v;
    return n;
  };
  const std::string rule(60, '=');
  console.out(rule);
  console.out("[migrate-trial] " + std::to_string(count("table", "ok")) + " tables creees sur " +
              std::to_string(total("table")));
  if (data) {
    console.out("[migrate-trial] " + std::to_string(count("data", "ok")) + " tables aux valeurs identiques sur " +
                std::to_string(total("data")));
    size_t columns = 0, equal = 0;
    for (const auto& r : rows)
      for (const auto& c : r.checks) ++columns, equal += c.equal;
    console.out("[migrate-trial] " + std::to_string(equal) + " colonnes identiques sur " + std::to_string(columns) +
                " (nombre, nuls, minimum, maximum, somme, empreinte des valeurs)");
    for (const auto& r : rows)
      for (const auto& c : r.checks)
        if (!c.equal) console.out("      colonne differente " + r.database + "." + r.object + "." + c.column + " : " + c.difference);
  }
  console.out("[migrate-trial] " + std::to_string(count("view", "ok")) + " requetes creees comme vues sur " +
              std::to_string(total("view")));
  console.out("[migrate-trial] " + std::to_string(count("foreign_key", "ok")) + " relations creees sur " +
              std::to_string(total("foreign_key")));
  console.out("[migrate-trial] " + std::to_string(count("function", "ok")) +
              " requetes parametrees creees comme fonctions (et appelees une fois) sur " + std::to_string(total("function")));
  console.out("[migrate-trial] " + std::to_string(count("action_query", "ok")) +
              " requetes action creees comme fonctions et essayees (transaction annulee) sur " +
              std::to_string(total("action_query")));
  console.out("[migrate-trial] " + std::to_string(count("vba_sql", "ok")) +
              " instructions SQL action du code essayees (transaction annulee) sur " + std::to_string(total("vba_sql")));
  // Each query carried over as a function, with its trial.
  for (const auto& r : rows)
    if ((r.step == "function" || r.step == "action_query") && r.status == "ok")
      console.out("      " + r.database + "." + r.object + " : " + r.message);
  // The action SQL of the code: where it is, what it writes, its
  // parameterised form and what its dry run found.
  for (const auto& r : rows) {
    if (r.step != "vba_sql") continue;
    const auto& st = r.statement;
    console.out("      " + r.database + "." + r.object + (st.written_table.empty() ? "" : " -> " + st.written_table) +
                " : " + st.access_sql);
    if (!st.pg_sql.empty())
      console.out("        PostgreSQL : " + st.pg_sql + (st.parameters.empty() ? "" : " [" + st.parameters + "]"));
    console.out("        " + pgtrial::trial_status_label(r.status) + " : " + r.message);
  }
  bool header = false;
  for (const auto& r : rows) {
    if (r.status == "ok") continue;
    if (!header) console.out("  - non crees :");
    header = true;
    console.out("      " + r.step + " " + r.database + "." + r.object + (r.status == "left_out" ? " (laisse de cote) : " : " (echec) : ") + r.message);
  }
  console.out(rule);
}

}  // namespace

int migrate_trial_command(const Args& args, Console& console) {
  CLI::App app("Essai de migration d'un projet .twproj vers PostgreSQL.", "tarnwick-migrate-trial");
  std::string twproj, dsn, sql_out, database;
  bool data = false, drop = false, quiet = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--dsn", dsn, "Serveur PostgreSQL cible (URL postgresql:// ou chaine cle=valeur)");
  app.add_option("--sql-out", sql_out, "Ecrit la traduction complete dans ce script SQL, sans serveur");
  app.add_option("--database", database, "Seulement cette base Access du projet");
  app.add_flag("--data", data, "Copie aussi les lignes des tables locales et compare les nombres de lignes");
  app.add_flag("--drop", drop, "Supprime les schemas crees a la fin de l'essai");
  app.add_flag("--quiet", quiet, "Log minimal");
  if (auto status = parse_command_line(app, args, console)) return *status;

  if (dsn.empty() == sql_out.empty()) {
    console.err("ERREUR : indiquer soit --dsn URL (essai sur un serveur), soit --sql-out FICHIER (script SQL)");
    return 2;
  }
  if (dsn.empty() && (data || drop)) {
    console.err("ERREUR : --data et --drop demandent --dsn");
    return 2;
  }
  std::vector<pgtrial::Database> estate;
  {
    sql::Db db;
    if (auto status = open_project(twproj, db, console)) return *status;
    try {
      estate = pgtrial::read_estate(db);
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR : projet illisible : ") + e.what());
      return 2;
    }
  }
  if (!database.empty()) {
    std::vector<pgtrial::Database> kept;
    for (auto& d : estate)
      if (tarnwick::ascii_lower(d.name) == tarnwick::ascii_lower(database)) kept.push_back(std::move(d));
    if (kept.empty()) {
      console.err("ERREUR : base inconnue dans le projet : " + database);
      return 2;
    }
    estate = std::move(kept);
  }
  // Text compared as Access compares it: the citext type (written into the
  // script; on a server, where it is, else installed in the program's own
  // schema, else text stays case-sensitive and the run says so).
  pgtrial::PlanOptions plan_options;
  plan_options.citext_schema = pgtrial::SHARED_SCHEMA;
  if (!dsn.empty()) {
    std::string why;
    try {
      plan_options.citext_schema = pgtrial::citext_schema(dsn, why);
    } catch (const pgtrial::ServerUnavailable& e) {
      console.err(std::string("ERREUR : ") + e.what());
      return e.kind == pgtrial::ServerUnavailable::Kind::bad_dsn ? 2 : 3;
    } catch (const std::exception& e) {
      why = pgtrial::hide_dsn_password(e.what(), dsn);
    }
    if (plan_options.citext_schema.empty() && !quiet)
      console.out("[migrate-trial] textes compares avec la casse (comme PostgreSQL, pas comme Access) : " + why);
  }
  const auto plan = pgtrial::build_plan(estate, plan_options);

  if (!sql_out.empty()) {
    try {
      AtomicOutput out(sql_out);
      pgtrial::write_script(plan, out.stream());
      out.commit();
    } catch (const std::exception& e) {
      console.err(std::string("ERREUR : ") + e.what());
      return 2;
    }
    if (!quiet) {
      int views = 0, views_ok = 0, tables = 0, tables_ok = 0, functions = 0, functions_ok = 0;
      for (const auto& p : plan)
        for (const auto& s : p.steps) {
          if (s.step == "view") ++views, views_ok += s.reason.empty();
          if (s.step == "table") ++tables, tables_ok += s.reason.empty();
          if (s.step == "function" || s.step == "action_query") ++functions, functions_ok += s.reason.empty();
        }
      console.out("[migrate-trial] script ecrit : " + sql_out + " (" + std::to_string(tables_ok) + "/" +
                  std::to_string(tables) + " tables, " + std::to_string(views_ok) + "/" + std::to_string(views) +
                  " requetes traduites en vues, " + std::to_string(functions_ok) + "/" + std::to_string(functions) +
                  " requetes parametrees ou action traduites en fonctions)");
    }
    return 0;
  }

  pgtrial::TrialOptions options;
  options.dsn = dsn;
  options.drop = drop;
  if (data) {
    const std::filesystem::path base = std::filesystem::absolute(platform::path_from_utf8(twproj)).parent_path();
    options.copy_table = [base](const pgtrial::DatabasePlan& p, const pgtrial::Table& t, const std::string&,
                                pgtrial::CopySink& sink, pgtrial::ValueChecker& checker) {
      return pgtrial::copy_rows(pgtrial::source_file(p.database.path, base), t, sink, &checker);
    };
  }
  std::vector<pgtrial::TrialRow> rows;
  try {
    rows = pgtrial::run_trial(plan, options, [&](const std::string& line) {
      if (!quiet) console.out(line);
    });
  } catch (const pgtrial::ServerUnavailable& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return e.kind == pgtrial::ServerUnavailable::Kind::bad_dsn ? 2 : 3;
  } catch (const std::exception& e) {
    console.err("ERREUR : essai interrompu (" + pgtrial::mask_dsn(dsn) + ") : " + pgtrial::hide_dsn_password(e.what(), dsn));
    return 3;
  }
  try {
    sql::Db db(twproj, /*create=*/false);
    pgtrial::save_trials(db, rows);
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : resultats non enregistres dans le projet : ") + e.what());
    write_trace(console, "migrate-trial", e);
    return 3;
  }
  print_summary(rows, data, console);
  return 0;
}

int migrate_trial_main(const Args& args) { return migrate_trial_command(args, process_console()); }

static const Registration reg("migrate-trial", &migrate_trial_main);

}  // namespace tarnwick::cli
