#include "tarnwick/pgtrial/server.hpp"

// The Windows program carries no PostgreSQL client library: the trial on a
// server runs from the Linux program; on Windows, --sql-out writes the
// same translation as a script to run with psql.
namespace tarnwick::pgtrial {

std::vector<TrialRow> run_trial(const std::vector<DatabasePlan>&, const TrialOptions&,
                                const std::function<void(const std::string&)>&) {
  throw ServerUnavailable(ServerUnavailable::Kind::bad_dsn,
                          "l'essai sur un serveur PostgreSQL (--dsn) n'est pas disponible dans la version Windows : "
                          "utilisez --sql-out FICHIER et executez le script avec psql");
}

std::string citext_schema(const std::string&, std::string& why) {
  why = "essai sur un serveur indisponible dans la version Windows";
  return {};
}

}  // namespace tarnwick::pgtrial
