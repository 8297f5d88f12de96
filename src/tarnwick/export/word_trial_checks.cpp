#include "tarnwick/export/word_trial_checks.hpp"

#include <string>
#include <vector>

#include "tarnwick/export/word_common.hpp"
#include "tarnwick/pgtrial/trials.hpp"

namespace tarnwick::exporting {

namespace {

// The rest of the differences is in the workbook's sheet.
constexpr long long DIFFERENCE_ROWS = 40;

}  // namespace

void add_trial_checks(docx::Document& doc, const sql::Db& db) {
  const auto figures = pgtrial::read_trial_figures(db, 0);
  if (figures.columns_checked == 0) return;
  doc.add_heading("Vérification des valeurs", 3);
  const long long differing = figures.columns_checked - figures.columns_equal;
  doc.add_paragraph(std::to_string(figures.columns_equal) + " sur " + std::to_string(figures.columns_checked) +
                    " colonnes identiques : pour chaque colonne copiée, le nombre de valeurs, de valeurs nulles, le "
                    "minimum, le maximum, la somme des nombres et une empreinte des valeurs (indépendante de leur ordre) "
                    "sont calculés sur les deux côtés, depuis le fichier Access et par PostgreSQL, et comparés." +
                    std::string(differing == 0 ? " Aucune différence." : ""));
  if (differing == 0) return;
  auto table = header_grid(doc, {"Base", "Table", "Colonne", "Différence (premier chiffre qui diffère)"});
  table.set_autofit(false);
  table.set_column_width_cm(3, 8.0);
  long long shown = 0;
  pgtrial::for_each_column_difference(
      db, [&](const std::string& database, const std::string& object, const std::string& column, const std::string& difference) {
        if (shown == DIFFERENCE_ROWS) return;
        ++shown;
        auto cells = table.add_row_cells();
        const std::vector<std::string> values{database, object, column, difference};
        for (size_t c = 0; c < values.size() && c < cells.size(); ++c) cells[c].paragraph().add_run(values[c], docx::sized(9));
        set_cell_shading(cells[3], severity_fill("bloquant"));
      });
  if (differing > shown) {
    auto cells = table.add_row_cells();
    cells[0].paragraph().add_run("... et " + std::to_string(differing - shown) +
                                     " autres (classeur, feuille Vérification des valeurs)",
                                 docx::sized(9));
  }
}

}  // namespace tarnwick::exporting
