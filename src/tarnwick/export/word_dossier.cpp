// The per-process Word dossier ("Dossier de reprise fonctionnelle").

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tarnwick/common/program_root.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/export/word_migration.hpp"
#include "tarnwick/export/word_sections.hpp"

namespace tarnwick::exporting {
namespace fs = std::filesystem;

namespace {

// The optional logo of the dossiers.
fs::path dossier_logo_path() { return asset_path("logo_full.png"); }

std::string fetch_project_name(const sql::Db& db, const fs::path& twproj_path) {
  try {
    auto st = db.prepare("SELECT name FROM project LIMIT 1");
    if (st.step() && !st.text(0).empty()) return st.text(0);
  } catch (const std::exception&) {
  }
  return twproj_path.stem().string();
}

std::vector<std::string> split_names(const std::string& joined) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t bar = joined.find('|', start);
    std::string piece = joined.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    size_t a = piece.find_first_not_of(" \t\r\n"), b = piece.find_last_not_of(" \t\r\n");
    out.push_back(a == std::string::npos ? "" : piece.substr(a, b - a + 1));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

void add_io_table(docx::Document& doc, const std::vector<IoGroup>& groups, const char* header_color) {
  if (groups.empty()) {
    doc.add_paragraph().add_run("(rien de détecté)", docx::italic());
    return;
  }
  auto table = doc.add_table(1, 4, "Light Grid Accent 1");
  table.repeat_header_row();
  const char* headers[] = {"Mécanisme", "Cible", "Nb", "Sources (3 premières)"};
  for (int c = 0; c < 4; ++c) {
    set_cell_shading(table.cell(0, c), header_color);
    table.cell(0, c).paragraph().add_run(headers[c], docx::RunStyle{true, false, 0, colors::WHITE, {}});
  }
  for (const auto& g : groups) {
    auto names = split_names(g.names);
    std::string sources;
    for (size_t i = 0; i < names.size() && i < 3; ++i) sources += (i ? ", " : "") + names[i];
    if (names.size() > 3) sources += " ...";
    std::string values[] = {io_mech_label(g.mechanism), g.target.empty() ? "-" : g.target, std::to_string(g.count),
                            sources};
    auto cells = table.add_row_cells();
    for (int c = 0; c < 4; ++c) cells[c].paragraph().add_run(values[c], docx::sized(9));
  }
}

// The findings on the dossier's own objects.
void add_findings_list(docx::Document& doc, const sql::Db& db, const std::vector<AttachedObject>& objects) {
  std::set<std::int64_t> own;
  for (const auto& o : objects) own.insert(o.id);
  auto findings = fetch_findings(db);
  std::erase_if(findings, [&](const FindingRow& f) { return !f.object_id || !own.count(*f.object_id); });
  if (findings.empty()) {
    doc.add_paragraph().add_run("Aucune alerte détectée.", docx::italic());
    return;
  }
  for (const auto& [detector, group] : group_by_detector(findings)) {
    doc.add_paragraph("", "Heading 3").add_run(reports::detector_label(detector), docx::sized(12));
    for (const auto* f : group) add_finding_card(doc, *f);
  }
}

void add_logo(docx::Document& doc) {
  auto logo = dossier_logo_path();
  std::error_code ec;
  if (!fs::exists(logo, ec)) return;
  std::ifstream in(logo, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("logo illisible : " + logo.string());
  doc.add_paragraph().center().add_picture(bytes.str(), 10.0);
  doc.add_paragraph();
}

std::int64_t row_total(const std::vector<IoGroup>& groups) {
  std::int64_t n = 0;
  for (const auto& g : groups) n += g.count;
  return n;
}

void build_document(docx::Document& doc, const std::string& project_name, const ProcessRow& process,
                    const std::vector<AttachedObject>& objects, const std::vector<IoGroup>& inputs,
                    const std::vector<IoGroup>& outputs, const std::optional<ProcessAnalysis>& analysis,
                    ObjectData& data) {
  doc.package().core_properties().title = "Dossier de reprise fonctionnelle - " + process.name;
  setup_page(doc, project_name);
  add_logo(doc);
  doc.add_paragraph().center().add_run("Dossier de reprise fonctionnelle",
                                       docx::RunStyle{true, false, 22, docx::Rgb{34, 34, 34}, {}});
  doc.add_paragraph().center().add_run(process.name, docx::RunStyle{true, false, 18, hex_to_rgb(process.color), {}});
  if (!process.description.empty())
    doc.add_paragraph().center().add_run(process.description,
                                         docx::RunStyle{false, true, 11, colors::DARK_GREY, {}});
  doc.add_paragraph();
  auto table = doc.add_table(4, 2, "Light List Accent 1");
  std::pair<std::string, std::string> rows[] = {{"Projet", project_name},
                                                {"Process métier", process.name},
                                                {"Date d'édition", today_ddmmyyyy()},
                                                {"Auteur", "Brackenfield Consulting / Tarnwick AI"}};
  for (int r = 0; r < 4; ++r) {
    table.cell(r, 0).paragraph().add_run(rows[r].first, docx::bold(10));
    table.cell(r, 1).paragraph().add_run(rows[r].second, docx::sized(10));
  }
  doc.add_page_break();

  doc.add_heading("1. Synthèse", 1);
  std::map<std::string, std::int64_t> counts;
  for (const auto& o : objects) ++counts[o.kind];
  auto p = doc.add_paragraph();
  p.add_run("Ce process regroupe " + std::to_string(objects.size()) + " objets Access rattachés : " +
            kind_count_list(counts) + ". ");
  p.add_run("La détection déterministe (couche 1) a relevé " + std::to_string(row_total(inputs)) + " entrées et " +
            std::to_string(row_total(outputs)) + " sorties réparties sur " + std::to_string(inputs.size()) +
            " mécanismes d'entrée et " + std::to_string(outputs.size()) + " mécanismes de sortie. ");
  if (analysis)
    p.add_run("La synthèse métier (couche 2) a été générée le " + analysis->generated_at + " avec le modèle " +
              analysis->model + ".");
  else
    p.add_run("La synthèse métier (couche 2) n'a pas encore été générée pour ce process.", docx::italic());

  static const std::optional<std::string> NONE;
  std::pair<const char*, const std::optional<std::string>*> parts[] = {
      {"2. Entrées métier (synthèse IA)", analysis ? &analysis->inputs_md : &NONE},
      {"3. Sorties métier (synthèse IA)", analysis ? &analysis->outputs_md : &NONE},
      {"4. Règles métier (synthèse IA)", analysis ? &analysis->rules_md : &NONE},
      {"5. Flux principal (synthèse IA)", analysis ? &analysis->flow_md : &NONE},
  };
  for (const auto& [title, text] : parts) {
    doc.add_heading(title, 1);
    render_md(doc, *text);
  }
  doc.add_heading("6. Entrées détectées (couche 1 déterministe)", 1);
  add_io_table(doc, inputs, "#5EC27E");
  doc.add_heading("7. Sorties détectées (couche 1 déterministe)", 1);
  add_io_table(doc, outputs, "#E2A84A");
  doc.add_heading("8. Objets Access rattachés", 1);
  add_objects_table(doc, objects, &data);
  doc.add_heading("9. Alertes qualité", 1);
  add_findings_list(doc, data.db(), objects);
  add_process_migration_section(doc, data.db(), process.id, "10. Préparation de la migration");
}

// The objects of one source as dossier entries (the six listed kinds), by kind then name.
std::vector<AttachedObject> fetch_source_objects(const sql::Db& db, const SourceRow& source) {
  std::vector<AttachedObject> out;
  auto st = db.prepare(
      "SELECT id, name, kind FROM objects WHERE source_id = ? AND kind IN "
      "('table', 'query', 'form', 'report', 'macro', 'module') ORDER BY kind, name");
  st.bind(1, source.id);
  while (st.step()) out.push_back({st.int64(0), st.text(1), st.text(2), std::nullopt, "scan", source.display_name, source.id});
  return out;
}

// The dossier of one application, written when no process holds an object.
void build_application_document(docx::Document& doc, const std::string& project_name, const SourceRow& source,
                                const std::vector<AttachedObject>& objects, ObjectData& data) {
  const std::string name = source.display_name.empty() ? "(sans nom)" : source.display_name;
  doc.package().core_properties().title = "Dossier d'application - " + name;
  setup_page(doc, project_name);
  add_logo(doc);
  doc.add_paragraph().center().add_run("Dossier d'application", docx::RunStyle{true, false, 22, docx::Rgb{34, 34, 34}, {}});
  doc.add_paragraph().center().add_run(name, docx::RunStyle{true, false, 18, colors::COBALT, {}});
  doc.add_paragraph();
  auto table = doc.add_table(4, 2, "Light List Accent 1");
  std::pair<std::string, std::string> rows[] = {{"Projet", project_name},
                                                {"Application", name},
                                                {"Date d'édition", today_ddmmyyyy()},
                                                {"Auteur", "Brackenfield Consulting / Tarnwick AI"}};
  for (int r = 0; r < 4; ++r) {
    table.cell(r, 0).paragraph().add_run(rows[r].first, docx::bold(10));
    table.cell(r, 1).paragraph().add_run(rows[r].second, docx::sized(10));
  }
  doc.add_page_break();

  doc.add_heading("1. Synthèse", 1);
  auto figures = fetch_application_figures(data.db(), source);
  doc.add_paragraph("Cette application compte " + std::to_string(objects.size()) + " objets Access : " +
                    kind_count_list(figures.by_kind) + ".");
  add_application_facts(doc, figures);
  doc.add_heading("2. Fiche de l'application", 1);
  std::string target;
  const auto verdicts = stored_verdicts(data.db(), target);
  add_fact_sheet_table(doc, data.db(), source, target, verdicts);
  doc.add_heading("3. Objets Access", 1);
  add_objects_table(doc, objects, &data);
  doc.add_heading("4. Alertes qualité", 1);
  add_findings_list(doc, data.db(), objects);
}

std::string two_digits(std::int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(id));
  return buf;
}

}  // namespace

ExportStats export_processes(const fs::path& twproj_path, const std::optional<fs::path>& out_dir,
                             std::optional<std::int64_t> process_id, bool include_empty, bool verbose,
                             Console& console) {
  reports::require_project_file(twproj_path);
  const fs::path dir = reports::settle_output_dir(out_dir, twproj_path.parent_path() / "exports" / "word");

  sql::Db db(twproj_path.string(), /*create=*/false, /*readonly=*/true);
  std::string project_name = fetch_project_name(db, twproj_path);
  std::vector<ProcessRow> processes;
  if (process_id) {
    if (auto p = fetch_process(db, *process_id)) processes.push_back(std::move(*p));
  } else {
    processes = fetch_all_processes(db);
  }
  if (verbose) {
    console.out("[export] projet : " + project_name);
    console.out("[export] " + std::to_string(processes.size()) + " process a traiter");
    console.out("[export] dossier de sortie : " + dir.string());
  }

  ExportStats stats;
  ObjectData data(db);
  for (const auto& process : processes) {
    auto objects = fetch_objects(db, process.id);
    if (objects.empty() && !include_empty) {
      if (verbose) console.out("  - skip '" + process.name + "' (aucun objet rattache)");
      ++stats.processes_skipped_empty;
      continue;
    }
    auto inputs = fetch_io_summary(db, process.id, "input");
    auto outputs = fetch_io_summary(db, process.id, "output");
    auto analysis = fetch_analysis(db, process.id);
    docx::Document doc;
    build_document(doc, project_name, process, objects, inputs, outputs, analysis, data);
    fs::path path = dir / ("process_" + two_digits(process.id) + "_" + slugify(process.name) + ".docx");
    doc.save(path);
    ++stats.processes_exported;
    stats.files_written.push_back(fs::absolute(path).string());
    if (verbose)
      console.out("  + " + path.filename().string() + " (" + std::to_string(objects.size()) + " objets, " +
                  std::to_string(inputs.size()) + " in / " + std::to_string(outputs.size()) + " out" +
                  (analysis ? ", IA" : "") + ")");
  }
  // Without any process holding an object (no AI run, no assignment), one
  // dossier per application instead of none at all.
  if (!process_id && !include_empty && stats.processes_exported == 0) {
    for (const auto& source : fetch_sources(db)) {
      auto objects = fetch_source_objects(db, source);
      if (objects.empty()) continue;
      docx::Document doc;
      build_application_document(doc, project_name, source, objects, data);
      fs::path path = dir / ("application_" + two_digits(source.id) + "_" + slugify(source.display_name) + ".docx");
      doc.save(path);
      ++stats.processes_exported;
      stats.files_written.push_back(fs::absolute(path).string());
      if (verbose) console.out("  + " + path.filename().string() + " (" + std::to_string(objects.size()) + " objets)");
    }
  }
  return stats;
}

}  // namespace tarnwick::exporting
