// Process detail section of the audit report and the object block shared
// with the process dossier.
#include <map>

#include "tarnwick/common/regex.hpp"
#include "tarnwick/export/word_sections.hpp"

namespace tarnwick::exporting {
namespace {

using docx::RunStyle;

RunStyle run(double size, std::optional<docx::Rgb> color = std::nullopt, bool bold = false, bool italic = false) {
  return RunStyle{bold, italic, size, color, {}};
}

// The confidence of an object's link as shown: none ("—") for an object
// listed by its application.
std::string confidence_text(const AttachedObject& o) {
  return o.confidence ? std::to_string(percent(*o.confidence)) + "%" : "\u2014";
}

// The name paragraph of a table or query entry: name, base and, for a link
// to a process, its confidence.
void add_name_with_confidence(docx::Document& doc, const AttachedObject& o) {
  doc.add_paragraph()
      .add_run(o.name, run(11, std::nullopt, true))
      .add_run("   " + o.source_db + (o.confidence ? "   -   " + confidence_text(o) : ""), run(9, colors::GREY));
}

void add_description(docx::Document& doc, const std::map<std::int64_t, std::string>& descriptions, std::int64_t id) {
  auto it = descriptions.find(id);
  if (it == descriptions.end()) return;
  doc.add_paragraph().add_run("    " + it->second, run(9, colors::DESC_BLUE, false, true));
}

std::string join(const std::vector<std::string>& items, size_t first_n, const char* sep = ", ") {
  std::string out;
  for (size_t i = 0; i < items.size() && i < first_n; ++i) out += (i ? sep : "") + items[i];
  return out;
}

void add_lineage_line(docx::Document& doc, const char* label, docx::Rgb color, const std::vector<LineageRow>& rows) {
  std::string list;
  for (size_t i = 0; i < rows.size() && i < 6; ++i)
    list += (i ? ", " : "") + rows[i].name + " (" + rows[i].kind + ", " + io_mech_label(rows[i].mechanism) + ")";
  if (rows.size() > 6) list += " et " + std::to_string(rows.size() - 6) + " autres";
  doc.add_paragraph().add_run(label, run(9, color, true)).add_run(list, run(9));
}

void add_query_tables(docx::Document& doc, const char* label, docx::Rgb color, const std::vector<std::string>& targets) {
  if (targets.empty()) return;
  auto p = doc.add_paragraph();
  p.add_run(label, run(9, color, true)).add_run(join(targets, 8), run(9));
  if (targets.size() > 8) p.add_run(" et " + std::to_string(targets.size() - 8) + " autres", run(9, colors::GREY));
}

void add_table_entry(docx::Document& doc, const AttachedObject& o, ObjectData& data) {
  add_name_with_confidence(doc, o);
  add_description(doc, data.descriptions(), o.id);
  add_table_lineage_block(doc, data.table_producers(o.source_id, o.name), data.table_consumers(o.source_id, o.name));
}

void add_query_entry(docx::Document& doc, const AttachedObject& o, ObjectData& data) {
  add_name_with_confidence(doc, o);
  add_description(doc, data.descriptions(), o.id);
  add_query_tables(doc, "    Tables lues : ", colors::FEED_GREEN, data.query_targets(o.id, true));
  add_query_tables(doc, "    Tables alimentées : ", colors::READ_AMBER, data.query_targets(o.id, false));
}

void add_form_entry(docx::Document& doc, const AttachedObject& o, ObjectData& data) {
  bool sub = is_sub_object(o.name);
  bool report = o.kind == "report";
  const char* rang = sub ? (report ? "Sous-état" : "Sous-formulaire") : (report ? "État principal" : "Formulaire principal");
  doc.add_paragraph()
      .add_run(o.name, run(11, std::nullopt, true))
      .add_run(std::string("   [") + rang + "]   " + o.source_db,
               run(9, sub ? docx::Rgb{140, 107, 26} : docx::Rgb{51, 102, 51}));
  if (sub) {
    auto parents = data.parent_forms(o.name, o.id);
    if (!parents.empty())
      doc.add_paragraph().add_run("    Parent : " + join(parents, parents.size()), run(9, colors::DARK_GREY));
  }
  add_description(doc, data.descriptions(), o.id);

  Json props = data.form_properties(o.id);
  std::string record_source;
  if (auto it = props.find("record_source"); it != props.end() && it->is_string()) record_source = it->get<std::string>();
  std::optional<std::int64_t> controls;
  if (auto it = props.find("controls_count"); it != props.end() && it->is_number())
    controls = it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
  if (!record_source.empty() || (controls && *controls != 0)) {
    std::vector<std::string> parts;
    if (!record_source.empty()) parts.push_back("Source de données : " + record_source);
    if (controls && *controls != 0) parts.push_back(std::to_string(*controls) + " contrôles");
    doc.add_paragraph().add_run("    " + join(parts, parts.size(), " | "), run(9, colors::GREY));
  }

  if (auto module = data.form_module(o.source_id, o.name); module && module->code_length > 0) {
    doc.add_paragraph().add_run(
        "    Script VBA : " + module->name + " (" + std::to_string(module->code_length) + " cars)", run(9, colors::GREY));
    auto it = data.descriptions().find(module->id);
    if (it != data.descriptions().end())
      doc.add_paragraph().add_run("    \u2192 " + it->second, run(9, colors::DESC_BLUE, false, true));
  }
}

void add_grid(docx::Document& doc, const std::vector<const AttachedObject*>& objects,
              const std::map<std::int64_t, std::string>& descriptions) {
  auto table = doc.add_table(1, 4, "Light Grid Accent 1");
  table.repeat_header_row();
  const char* headers[] = {"Nom", "Base", "Confiance", "Description IA"};
  for (int c = 0; c < 4; ++c) {
    auto cell = table.cell(0, c);
    set_cell_shading(cell, "#CCCCCC");
    cell.paragraph().add_run(headers[c], docx::bold());
  }
  for (const auto* o : objects) {
    auto cells = table.add_row_cells();
    auto it = descriptions.find(o->id);
    std::string desc = it == descriptions.end() ? "" : cut_chars(it->second, 120);
    std::string values[] = {breakable(o->name), breakable(o->source_db), confidence_text(*o),
                            desc};
    for (int c = 0; c < 4; ++c) cells[c].paragraph().add_run(values[c], run(9));
  }
}

}  // namespace

bool is_sub_object(const std::string& name) {
  static const Regex SUB(
      R"(\bsous[\s_-]?form|\bsub[\s_-]?form|\bsous[\s_-]?etat|\bsous[\s_-]?report|\bsous[\s_-]?formulaire)",
      Regex::CASELESS);
  return SUB.test(name);
}

void add_table_lineage_block(docx::Document& doc, const std::vector<LineageRow>& producers,
                             const std::vector<LineageRow>& consumers) {
  if (!producers.empty()) add_lineage_line(doc, "    Alimentée par : ", colors::FEED_GREEN, producers);
  if (!consumers.empty()) add_lineage_line(doc, "    Lue par : ", colors::READ_AMBER, consumers);
}

void add_objects_table(docx::Document& doc, const std::vector<AttachedObject>& objects, ObjectData* data) {
  if (objects.empty()) {
    doc.add_paragraph().add_run("(aucun objet rattache)", docx::italic());
    return;
  }
  static const std::map<std::int64_t, std::string> NO_DESCRIPTIONS;
  const auto& descriptions = data ? data->descriptions() : NO_DESCRIPTIONS;
  std::map<std::string, std::vector<const AttachedObject*>> by_kind;
  for (const auto& o : objects) by_kind[o.kind].push_back(&o);
  for (auto kind_view : KIND_ORDER) {
    std::string kind(kind_view);
    auto it = by_kind.find(kind);
    if (it == by_kind.end()) continue;
    const auto& group = it->second;
    doc.add_paragraph().keep_with_next().add_run(kind_label(kind) + " (" + std::to_string(group.size()) + ")",
                                                 docx::bold(12));
    bool paragraphs = data && (kind == "table" || kind == "query" || kind == "form" || kind == "report");
    if (!paragraphs) {
      add_grid(doc, group, descriptions);
      continue;
    }
    for (const auto* o : group) {
      if (kind == "table") add_table_entry(doc, *o, *data);
      else if (kind == "query") add_query_entry(doc, *o, *data);
      else add_form_entry(doc, *o, *data);
    }
  }
}

void add_process_detail_section(docx::Document& doc, ObjectData& data) {
  std::vector<std::pair<ProcessRow, std::vector<AttachedObject>>> kept;
  for (auto& p : fetch_all_processes(data.db())) {
    auto objects = fetch_objects(data.db(), p.id);
    if (!objects.empty()) kept.emplace_back(std::move(p), std::move(objects));
  }
  if (kept.empty() && !fetch_sources(data.db()).empty()) {
    // No process holds an object yet (no AI run, no manual assignment): the
    // estate is described application by application instead.
    add_application_detail_section(doc, data.db(), "Détail par application");
    return;
  }
  doc.add_heading("Détail par process", 1);
  if (kept.empty()) {
    doc.add_paragraph().add_run("Aucun process avec objets attachés.", docx::italic());
    return;
  }
  for (const auto& [process, objects] : kept) {
    doc.add_heading(process.name, 2);
    std::map<std::string, std::int64_t> counts;
    for (const auto& o : objects) ++counts[o.kind];
    doc.add_paragraph("Ce process regroupe " + std::to_string(objects.size()) + " objet(s) : " +
                      kind_count_list(counts) + ".");
    if (auto analysis = fetch_analysis(data.db(), process.id)) {
      std::pair<const char*, const std::optional<std::string>*> parts[] = {
          {"Entrées métier (couche 2 IA)", &analysis->inputs_md},
          {"Sorties métier (couche 2 IA)", &analysis->outputs_md},
          {"Règles métier (couche 2 IA)", &analysis->rules_md},
          {"Flux principal (couche 2 IA)", &analysis->flow_md},
      };
      for (const auto& [title, text] : parts) {
        doc.add_heading(title, 3);
        render_md(doc, *text);
      }
    }
    doc.add_heading("Objets Access rattachés", 3);
    add_objects_table(doc, objects, &data);
  }
  doc.add_page_break();
}

ApplicationFigures fetch_application_figures(const sql::Db& db, const SourceRow& source) {
  ApplicationFigures a;
  a.source = source;
  a.by_kind = count_objects_by_kind(db, source.id);
  a.rows = count_rows_tables(db, source.id);
  a.vba_lines = count_vba_lines(db, source.id);
  try {
    if (db.table_exists("findings")) {
      auto st = db.prepare(
          "SELECT f.severity, COUNT(*) FROM findings f JOIN objects o ON o.id = f.object_id "
          "WHERE o.source_id = ? GROUP BY f.severity");
      st.bind(1, source.id);
      while (st.step()) {
        if (st.text(0) == "error") a.errors += st.int64(1);
        else if (st.text(0) == "warning") a.warnings += st.int64(1);
        else a.infos += st.int64(1);
      }
    }
  } catch (const std::exception&) {
    a.errors = a.warnings = a.infos = 0;
  }
  return a;
}

void add_application_facts(docx::Document& doc, const ApplicationFigures& a) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::int64_t total = 0;
  for (auto kind : KIND_ORDER) {
    auto it = a.by_kind.find(std::string(kind));
    std::int64_t n = it == a.by_kind.end() ? 0 : it->second;
    total += n;
    rows.emplace_back(kind_label(kind), std::to_string(n));
  }
  rows.emplace_back("Total des objets", std::to_string(total));
  rows.emplace_back("Lignes de données", std::to_string(a.rows));
  rows.emplace_back("Lignes de VBA", std::to_string(a.vba_lines));
  rows.emplace_back("Alertes (erreurs / avertissements / informations)",
                    std::to_string(a.errors) + " / " + std::to_string(a.warnings) + " / " + std::to_string(a.infos));
  indicator_table(doc, rows);
}

void add_application_detail_section(docx::Document& doc, const sql::Db& db, const std::string& heading) {
  doc.add_heading(heading, 1);
  doc.add_paragraph(
      "Aucun objet n'est encore rattaché à un process métier : chaque application est décrite par ses "
      "chiffres (les objets par type sont à l'inventaire ci-dessus).");
  constexpr int COLUMNS = 7;
  auto table = doc.add_table(1, COLUMNS, "Light Grid Accent 1");
  table.repeat_header_row();
  table.set_autofit(false);
  table.set_column_width_cm(0, 5.0);
  const char* headers[] = {"Application", "Objets", "Lignes de données", "Lignes de VBA", "Erreurs",
                           "Avertissements", "Informations"};
  for (int c = 0; c < COLUMNS; ++c) {
    set_cell_shading(table.cell(0, c), "#0A2463");
    table.cell(0, c).paragraph().add_run(headers[c], docx::RunStyle{true, false, 9, colors::WHITE, {}});
  }
  int position = 0;
  for (const auto& source : fetch_sources(db)) {
    const auto a = fetch_application_figures(db, source);
    std::int64_t total = 0;
    for (const auto& [kind, n] : a.by_kind) total += n;
    const std::string values[] = {breakable(source.display_name.empty() ? "(sans nom)" : source.display_name),
                                  std::to_string(total),     std::to_string(a.rows),
                                  std::to_string(a.vba_lines), std::to_string(a.errors),
                                  std::to_string(a.warnings),  std::to_string(a.infos)};
    auto cells = table.add_row_cells();
    ++position;
    for (int c = 0; c < COLUMNS; ++c) {
      cells[c].paragraph().add_run(values[c], docx::sized(9));
      if (position % 2 == 0) set_cell_shading(cells[c], "#F5F5F5");
    }
  }
  doc.add_page_break();
}

}  // namespace tarnwick::exporting
