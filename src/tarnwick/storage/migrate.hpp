#pragma once
// Brings a project file up to the full format: creates the analysis tables
// when absent and seeds the default process taxonomy whenever it is empty.
// Safe to run any number of times; every component that works on a project
// beyond the scan runs it first.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::storage {

struct DefaultProcess {
  std::string_view name;
  std::string_view description;
  std::string_view color;
};

// Position in the list is the display_order.
inline constexpr std::array<DefaultProcess, 10> DEFAULT_PROCESSES = {{
    {"Gestion des temps", "Saisie, calcul et suivi des temps passés", "#4a90e2"},
    {"Calcul des coûts", "Règles de valorisation des temps et ressources en coûts", "#e2a04a"},
    {"Facturation client", "Émission, suivi et recouvrement des factures clients", "#47b39c"},
    {"Gestion de projet", "Planification, avancement et pilotage des projets", "#ec6b56"},
    {"Achats fournisseurs", "Commandes, réception et contrôle des achats", "#ffc154"},
    {"RH / Paie", "Données sociales, carrières, rémunérations", "#b39ddb"},
    {"Comptabilité générale", "Écritures, imputations, clôture", "#81c784"},
    {"Paramétrage", "Tables de référence et règles métier paramétrables", "#90a4ae"},
    {"Historique / Archives", "Données historisées non opérationnelles", "#a1887f"},
    {"Utilitaires / Temporaire", "Objets temporaires, tables de travail, brouillons", "#78909c"},
}};

// The names and descriptions earlier versions seeded, written without
// accents, in the order of DEFAULT_PROCESSES. A project still holding one of
// them, name and description both as seeded, gets the current texts.
inline constexpr std::array<DefaultProcess, 10> UNACCENTED_DEFAULT_PROCESSES = {{
    {"Gestion des temps", "Saisie, calcul et suivi des temps passes", "#4a90e2"},
    {"Calcul des couts", "Regles de valorisation des temps et ressources en couts", "#e2a04a"},
    {"Facturation client", "Emission, suivi et recouvrement des factures clients", "#47b39c"},
    {"Gestion de projet", "Planification, avancement et pilotage des projets", "#ec6b56"},
    {"Achats fournisseurs", "Commandes, reception et controle des achats", "#ffc154"},
    {"RH / Paie", "Donnees sociales, carrieres, remunerations", "#b39ddb"},
    {"Comptabilite generale", "Ecritures, imputations, cloture", "#81c784"},
    {"Parametrage", "Tables de reference et regles metier parametrables", "#90a4ae"},
    {"Historique / Archives", "Donnees historisees non operationnelles", "#a1887f"},
    {"Utilitaires / Temporaire", "Objets temporaires, tables de travail, scratch", "#78909c"},
}};

// The description of a process the AI classification adds to the taxonomy,
// and the one earlier versions wrote.
inline constexpr std::string_view DISCOVERED_PROCESS_DESCRIPTION = "(découvert par IA)";
inline constexpr std::string_view UNACCENTED_DISCOVERED_PROCESS_DESCRIPTION = "(decouvert par IA)";

// The key two process names are compared by wherever a name given by the AI
// or typed by a user is matched to a stored process: accents and other
// combining marks dropped, full lower-casing, surrounding white space
// trimmed and inner runs of white space and underscores counted as one
// separator. "Parametrage", "PARAMÉTRAGE" and " paramétrage " all give the
// key of "Paramétrage".
std::string process_name_key(std::string_view name);

// The id of the process of `db` whose name has the key of `name`, if any;
// `except` leaves one process out (the one being renamed).
std::optional<std::int64_t> find_process_by_name(sql::Db& db, std::string_view name,
                                                 std::optional<std::int64_t> except = std::nullopt);

// Gives the default processes still named and described as earlier versions
// seeded them their current texts (and the AI-discovered processes their
// current description). A process renamed or described otherwise by the
// user, or whose current name is already taken, is left as it is; ids, and
// so assignments, never change.
void accent_default_processes(sql::Db& db);

// Create-if-absent script of the analysis tables and their indexes.
extern const std::string_view MIGRATION_SQL;

// Adds the columns later versions added to the analysis tables
// (migration_estimates.upsizing_hours, copy_of) where they are absent.
void add_missing_columns(sql::Db& db);

// Does nothing when no file exists at `path` (never creates one). Otherwise
// runs MIGRATION_SQL, add_missing_columns and accent_default_processes,
// seeds DEFAULT_PROCESSES when `processes` is empty ("[migrate] seed de 10 process par defaut") or reports the count
// ("[migrate] <n> process deja presents, skip seed"), then checkpoints the
// write-ahead log so the main file holds everything. SQLite errors reach the
// caller; the connection is closed on every way out.
void migrate_twproj(const std::filesystem::path& path, Console& console);

}  // namespace tarnwick::storage
