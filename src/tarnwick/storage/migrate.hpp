#pragma once
// Brings a project file up to the full format: creates the analysis tables
// when absent and seeds the default process taxonomy whenever it is empty.
// Safe to run any number of times; every component that works on a project
// beyond the scan runs it first.
#include <array>
#include <filesystem>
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

// Create-if-absent script of the analysis tables and their indexes.
extern const std::string_view MIGRATION_SQL;

// Adds the columns later versions added to the analysis tables
// (migration_estimates.upsizing_hours, copy_of) where they are absent.
void add_missing_columns(sql::Db& db);

// Does nothing when no file exists at `path` (never creates one). Otherwise
// runs MIGRATION_SQL and add_missing_columns, seeds DEFAULT_PROCESSES when `processes` is empty
// ("[migrate] seed de 10 process par defaut") or reports the count
// ("[migrate] <n> process deja presents, skip seed"), then checkpoints the
// write-ahead log so the main file holds everything. SQLite errors reach the
// caller; the connection is closed on every way out.
void migrate_twproj(const std::filesystem::path& path, Console& console);

}  // namespace tarnwick::storage
