#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/word_data_quality.hpp"

#include <map>
#include <vector>

#include "tarnwick/export/word_common.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"
#include "tarnwick/profile/project.hpp"

namespace tarnwick::exporting {

namespace {

constexpr size_t ROWS_PER_DATABASE = 30;

void add_row(docx::Table& table, const std::vector<std::string>& values) {
  auto cells = table.add_row_cells();
  for (size_t c = 0; c < values.size() && c < cells.size(); ++c) cells[c].paragraph().add_run(values[c], docx::sized(9));
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

struct Application {
  long long issues = 0, blocking = 0, rows_to_fix = 0;
  std::vector<profile::IssueRow> shown;  // bloquant and a_reprendre, most severe first
};

}  // namespace

bool add_data_quality_chapter(docx::Document& doc, const sql::Db& db) {
  if (!profile::has_profile(db)) return false;
  const std::string target = profile::profiled_target(db);
  long long columns = 0;
  profile::for_each_profile(db, [&](const profile::ProfileRow&) { ++columns; });

  std::map<std::string, Application> apps;
  long long issues = 0, blocking = 0, rows_to_fix = 0;
  profile::for_each_issue(db, target, [&](const profile::IssueRow& r) {
    auto& a = apps[r.database];
    ++a.issues, ++issues;
    if (r.severity == "bloquant") {
      ++a.blocking, ++blocking;
      a.rows_to_fix += r.rows_affected;
      rows_to_fix += r.rows_affected;
    }
    if (r.severity != "info") a.shown.push_back(r);
  });

  doc.add_heading("Qualité des données", 1);
  doc.add_paragraph("Chaque ligne de chaque table locale a été lue une fois : " + std::to_string(columns) +
                    " colonnes profilées. Pour une migration vers " + migration::target_label(target) + ", " +
                    std::to_string(issues) + " anomalies de données dont " + std::to_string(blocking) +
                    " bloquantes, soit " + std::to_string(rows_to_fix) +
                    " lignes à corriger avant le chargement (une contrainte de la cible les refusera).");
  if (apps.empty()) {
    doc.add_paragraph().add_run("Aucune anomalie de données.", docx::italic());
    doc.add_page_break();
    return true;
  }
  for (const auto& [name, a] : apps) {
    doc.add_heading(name, 2);
    doc.add_paragraph(std::to_string(a.issues) + " anomalies dont " + std::to_string(a.blocking) + " bloquantes, " +
                      std::to_string(a.rows_to_fix) + " lignes à corriger.");
    if (a.shown.empty()) {
      doc.add_paragraph().add_run("Aucune anomalie bloquante ou à reprendre (seulement des informations).",
                                  docx::italic());
      continue;
    }
    auto table = header_grid(doc, {"Sévérité", "Table", "Anomalie", "Lignes", "Exemples", "Détail"});
    size_t n = 0;
    for (const auto& r : a.shown) {
      if (n++ == ROWS_PER_DATABASE) {
        add_row(table, {"", "... et " + std::to_string(a.shown.size() - ROWS_PER_DATABASE) +
                                " autres (classeur, feuille Qualité des données)", "", "", "", ""});
        break;
      }
      add_row(table, {reports::migration_severity_text(r.severity), r.table + (r.column.empty() ? "" : "." + r.column), reports::accented(r.title),
                      std::to_string(r.rows_affected), join(r.examples), r.message});
      set_cell_shading(table.cell(table.rows() - 1, 0), severity_fill(r.severity));
    }
  }
  doc.add_page_break();
  return true;
}

}  // namespace tarnwick::exporting
