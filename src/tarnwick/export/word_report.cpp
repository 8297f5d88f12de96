// The consolidated Word audit report: frame, cover, executive summary and
// global inventory; the later sections come from word_process_detail and
// word_alerts.
#include <fstream>
#include <sstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/export/word_migration.hpp"
#include "tarnwick/export/word_data_quality.hpp"
#include "tarnwick/export/word_sections.hpp"

namespace tarnwick::exporting {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

void add_label_value_rows(docx::Table& table, const std::vector<std::pair<std::string, std::string>>& rows,
                          double size) {
  for (size_t r = 0; r < rows.size(); ++r) {
    table.cell(static_cast<int>(r), 0).paragraph().add_run(rows[r].first, docx::bold(size));
    table.cell(static_cast<int>(r), 1).paragraph().add_run(rows[r].second, docx::sized(size));
  }
}

}  // namespace

void add_cover_page(docx::Document& doc, const ProjectInfo& info, const std::optional<std::string>& logo_path) {
  if (logo_path && !logo_path->empty()) {
    std::error_code ec;
    if (fs::is_regular_file(platform::path_from_utf8(*logo_path), ec)) {
      auto bytes = read_file(*logo_path);
      if (bytes && ooxml::read_image_info(*bytes)) {
        try {
          doc.add_paragraph().center().add_picture(*bytes, 5.0);
          doc.add_paragraph();
        } catch (const std::exception&) {
          // A logo that cannot be placed is left out.
        }
      }
    }
  }
  doc.add_paragraph().center().add_run("Rapport d'Audit Tarnwick AI",
                                       docx::RunStyle{true, false, 26, colors::COBALT, {}});
  doc.add_paragraph();
  auto table = doc.add_table(3, 2, "Light List Accent 1");
  add_label_value_rows(table, {{"Projet", info.name}, {"Client", info.client}, {"Date d'édition", today_ddmmyyyy()}},
                       11);
  doc.add_page_break();
}

void add_contents_page(docx::Document& doc) {
  doc.add_paragraph().add_run("Table des matières", docx::RunStyle{true, false, 16, colors::COBALT, {}});
  doc.add_table_of_contents();
  doc.add_page_break();
}

KeyFigures add_executive_summary(docx::Document& doc, const sql::Db& db) {
  doc.add_heading("Sommaire exécutif", 1);
  auto counts = count_objects_by_kind(db);
  KeyFigures k;
  k["nb_bases"] = static_cast<std::int64_t>(fetch_sources(db).size());
  std::int64_t total = 0;
  for (const auto& [kind, n] : counts) total += n;
  k["nb_objets"] = total;
  k["nb_tables"] = counts["table"];
  k["nb_queries"] = counts["query"];
  k["nb_forms"] = counts["form"];
  k["nb_modules"] = counts["module"];
  k["nb_rows"] = count_rows_tables(db);
  k["nb_vba_lines"] = count_vba_lines(db);
  auto s = [&](const char* key) { return std::to_string(k[key]); };

  auto p = doc.add_paragraph();
  p.add_run("Le projet comporte " + s("nb_bases") + " base(s) de données avec " + s("nb_objets") +
            " objet(s) Access (y.c. " + s("nb_tables") + " table(s), " + s("nb_queries") + " requête(s), " +
            s("nb_forms") + " formulaire(s), " + s("nb_modules") + " module(s) VBA). ");
  if (k["nb_rows"] > 0) p.add_run("Total " + s("nb_rows") + " ligne(s) de données. ");
  if (k["nb_vba_lines"] > 0) p.add_run(s("nb_vba_lines") + " ligne(s) de VBA.");
  // The inventory follows on the same page: the summary is one paragraph.
  return k;
}

void add_global_inventory(docx::Document& doc, const sql::Db& db) {
  doc.add_heading("Inventaire global", 1);
  auto sources = fetch_sources(db);
  if (sources.empty()) {
    doc.add_paragraph().add_run("Aucune source de données configurée.", docx::italic());
    return;
  }
  // Every listed kind has its column, so that the total is the sum of the row.
  constexpr int COLUMNS = 8;
  auto table = doc.add_table(1, COLUMNS, "Light Grid Accent 1");
  table.repeat_header_row();
  table.set_autofit(false);
  table.set_column_width_cm(0, 3.6);
  const char* headers[] = {"Base", "Tables", "Requêtes", "Formulaires", "États", "Macros", "Modules", "Total"};
  for (int c = 0; c < COLUMNS; ++c) {
    auto cell = table.cell(0, c);
    set_cell_shading(cell, "#0A2463");
    cell.set_side_margins_twips(57);  // the longest label ("Formulaires") on one line
    cell.paragraph().add_run(headers[c], docx::RunStyle{true, false, 8, colors::WHITE, {}});
  }
  int position = 0;
  for (const auto& src : sources) {
    ++position;
    auto counts = count_objects_by_kind(db, src.id);
    std::int64_t total = 0;
    for (const auto& [kind, n] : counts) total += n;
    std::string values[] = {breakable(src.display_name),
                            std::to_string(counts["table"]),
                            std::to_string(counts["query"]),
                            std::to_string(counts["form"]),
                            std::to_string(counts["report"]),
                            std::to_string(counts["macro"]),
                            std::to_string(counts["module"]),
                            std::to_string(total)};
    auto cells = table.add_row_cells();
    for (int c = 0; c < COLUMNS; ++c) {
      cells[c].paragraph().add_run(values[c], docx::sized(9));
      if (position % 2 == 0) set_cell_shading(cells[c], "#F5F5F5");
    }
  }
  doc.add_page_break();
}

ExportStats export_report(const fs::path& twproj_path, const std::optional<fs::path>& out_dir,
                          const std::optional<fs::path>& logo_path, bool verbose, Console& console) {
  reports::require_project_file(twproj_path);
  const fs::path dir = reports::settle_output_dir(out_dir, twproj_path.parent_path() / "exports" / "word");

  sql::Db db(twproj_path.string(), /*create=*/false, /*readonly=*/true);
  auto info = fetch_project_info(db);
  const std::string file_name = reports::deliverable_names(db, twproj_path).word;
  if (verbose) {
    console.out("[export] Projet : " + info.name);
    console.out("[export] Client : " + info.client);
    console.out("[export] Dossier de sortie : " + dir.string());
  }

  docx::Document doc;
  doc.package().core_properties().title = "Rapport d'Audit Tarnwick AI - " + info.name;
  setup_page(doc, info.name);
  add_cover_page(doc, info, logo_path ? std::optional<std::string>(logo_path->string()) : std::nullopt);
  add_contents_page(doc);
  add_verdict_page(doc, db);
  add_roadmap(doc, db);
  auto figures = add_executive_summary(doc, db);
  add_global_inventory(doc, db);
  ObjectData data(db);
  add_process_detail_section(doc, data);
  add_quality_alerts_section(doc, db);
  add_migration_chapter(doc, db);
  add_data_quality_chapter(doc, db);
  add_fact_sheets(doc, db);
  add_recommendations_section(doc, db, figures);
  add_annexes_section(doc, db);
  db.close();

  fs::path path = dir / file_name;
  doc.save(path);
  ExportStats stats;
  stats.processes_exported = 1;
  stats.files_written.push_back(fs::absolute(path).string());
  if (verbose) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    console.out("  + " + path.filename().string() + " (" + std::to_string(ec ? 0 : size / 1024) + " KB)");
  }
  return stats;
}

}  // namespace tarnwick::exporting
