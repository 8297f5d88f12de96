// Quality alerts, recommendations and annexes of the audit report; the
// finding card shared with the process dossier.
#include <functional>

#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/word_sections.hpp"

namespace tarnwick::exporting {
namespace {

constexpr size_t EXAMPLES_PER_CATEGORY = 3;

// The kinds listed to a reader (KIND_ORDER) as an SQL condition on `kind`.
#define LISTED_KINDS "kind IN ('table', 'query', 'form', 'report', 'macro', 'module')"

// The single value of a count query; nothing when it cannot be read.
std::optional<std::int64_t> count(const sql::Db& db, const char* sql) {
  try {
    auto st = db.prepare(sql);
    if (st.step()) return st.int64(0);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::int64_t figure(const KeyFigures& figures, const char* key) {
  auto it = figures.find(key);
  return it == figures.end() ? 0 : it->second;
}

}  // namespace

std::pair<const char*, const char*> severity_badge(const std::string& severity) {
  if (severity == "error") return {"Erreur", "CC0000"};
  if (severity == "warning") return {"Attention", "FF9900"};
  return {"Info", "0066CC"};
}

void add_finding_card(docx::Document& doc, const FindingRow& finding) {
  auto table = doc.add_table(2, 2);
  table.set_autofit(false);
  table.merge(1, 0, 1);
  table.set_column_width_cm(0, 2.2);  // "Attention" on one line
  auto [label, fill] = severity_badge(finding.severity);
  auto badge = table.cell(0, 0);
  set_cell_shading(badge, fill);
  badge.set_side_margins_twips(0);  // the narrow badge keeps its width for the label
  // The badge and title stay on the page of their detail.
  badge.paragraph().center().keep_with_next().add_run(label, docx::RunStyle{true, false, 9, colors::WHITE, {}});
  table.cell(0, 1).paragraph().keep_with_next().add_run(finding.title.empty() ? "(sans titre)" : reports::finding_title_text(finding.title, finding.object_name),
                                                        docx::bold(10));
  auto detail = table.cell(1, 0).paragraph();
  if (finding.detail.empty())
    detail.add_run("(aucun détail)", docx::italic(9));
  else
    detail.add_run(reports::finding_detail_text(finding.detail, finding.object_name), docx::sized(9, colors::DARK_GREY));
  doc.add_paragraph();
}

std::map<std::string, std::vector<const FindingRow*>> group_by_detector(const std::vector<FindingRow>& findings) {
  std::map<std::string, std::vector<const FindingRow*>> groups;
  for (const auto& f : findings) groups[f.detector.empty() ? "Inconnu" : f.detector].push_back(&f);
  return groups;
}

void add_quality_alerts_section(docx::Document& doc, const sql::Db& db) {
  doc.add_heading("Alertes qualité", 1);
  auto findings = fetch_findings(db);
  if (findings.empty()) {
    doc.add_paragraph().add_run("Aucune alerte détectée.", docx::italic());
    doc.add_page_break();
    return;
  }
  // A summary by category, then the most telling examples of each (the most
  // severe first); the full list is the workbook's.
  struct Counts {
    std::int64_t total = 0, errors = 0, warnings = 0, infos = 0;
  };
  Counts all;
  const auto groups = group_by_detector(findings);
  std::vector<std::pair<std::string, Counts>> by_category;
  for (const auto& [detector, group] : groups) {
    Counts c;
    for (const auto* f : group) {
      ++c.total;
      if (f->severity == "error") ++c.errors;
      else if (f->severity == "warning") ++c.warnings;
      else ++c.infos;
    }
    all.total += c.total;
    all.errors += c.errors;
    all.warnings += c.warnings;
    all.infos += c.infos;
    by_category.emplace_back(detector, c);
  }
  doc.add_paragraph(std::to_string(all.total) + " alertes : " + std::to_string(all.errors) + " erreurs, " +
                    std::to_string(all.warnings) + " avertissements, " + std::to_string(all.infos) +
                    " informations. Les trois exemples les plus graves de chaque catégorie suivent ; la liste "
                    "complète est dans l'onglet Alertes du classeur.");
  auto table = doc.add_table(1, 5, "Light Grid Accent 1");
  table.repeat_header_row();
  const char* headers[] = {"Catégorie", "Alertes", "Erreurs", "Avertissements", "Informations"};
  for (int c = 0; c < 5; ++c) {
    set_cell_shading(table.cell(0, c), "#0A2463");
    table.cell(0, c).paragraph().add_run(headers[c], docx::RunStyle{true, false, 9, colors::WHITE, {}});
  }
  for (const auto& [detector, c] : by_category) {
    auto cells = table.add_row_cells();
    const std::string values[] = {reports::detector_label(detector), std::to_string(c.total),
                                  std::to_string(c.errors), std::to_string(c.warnings), std::to_string(c.infos)};
    for (int i = 0; i < 5; ++i) cells[i].paragraph().add_run(values[i], docx::sized(9));
  }
  for (const auto& [detector, group] : groups) {
    doc.add_heading(reports::detector_label(detector), 2);
    for (size_t i = 0; i < group.size() && i < EXAMPLES_PER_CATEGORY; ++i) add_finding_card(doc, *group[i]);
    if (group.size() > EXAMPLES_PER_CATEGORY)
      doc.add_paragraph().add_run("et " + std::to_string(group.size() - EXAMPLES_PER_CATEGORY) + " autres",
                                  docx::italic(9));
  }
  doc.add_page_break();
}

void add_recommendations_section(docx::Document& doc, const sql::Db& db, const KeyFigures& figures) {
  doc.add_heading("Recommandations", 1);
  std::vector<std::pair<std::string, std::string>> pairs;

  auto io_count = count(db, "SELECT COUNT(*) FROM object_io WHERE direction = 'input' AND mechanism = 'sql_read'");
  if (io_count && *io_count > figure(figures, "nb_tables"))
    pairs.emplace_back("Normalisation des relations",
                       "Le nombre de relations IO (" + std::to_string(*io_count) +
                           ") est élevé par rapport au nombre de tables. Envisager de formaliser les relations avec "
                           "des clés étrangères explicites.");
  // Only once processes were assigned, and about the objects a reader knows
  // (columns and indexes belong to their table).
  auto assigned = count(db, "SELECT COUNT(*) FROM object_processes");
  auto orphans = count(db, "SELECT COUNT(*) FROM objects WHERE " LISTED_KINDS
                           " AND id NOT IN (SELECT object_id FROM object_processes)");
  if (assigned && *assigned > 0 && orphans && *orphans > 0)
    pairs.emplace_back("Objets orphelins", "Identifier et nettoyer " + std::to_string(*orphans) +
                                               " objet(s) qui n'est/ne sont rattaché(s) à aucun process. Supprimer "
                                               "ou reclasser selon pertinence.");
  std::int64_t vba = figure(figures, "nb_vba_lines");
  if (vba > 1000)
    pairs.emplace_back("Refactorisation VBA", "Le volume VBA est significatif (" + std::to_string(vba) +
                                                  " lignes). Envisager une reprise progressive de cette logique "
                                                  "dans la cible retenue, module par module.");
  std::int64_t modules = figure(figures, "nb_modules");
  if (modules > 10)
    pairs.emplace_back("Consolidation modules", "Le nombre de modules VBA (" + std::to_string(modules) +
                                                    ") est élevé. Revoir l'organisation et fusionner les modules "
                                                    "logiquement proches.");

  if (pairs.empty()) {
    doc.add_paragraph().add_run("Aucune recommandation spécifique à ce stade.", docx::italic());
  } else {
    for (const auto& [title, text] : pairs) {
      doc.add_heading(title, 2);
      doc.add_paragraph(text);
    }
  }
  doc.add_page_break();
}

void add_annexes_section(docx::Document& doc, const sql::Db& db) {
  doc.add_heading("Annexes", 1);

  doc.add_heading("Erreurs de scan", 2);
  try {
    int shown = 0;
    for (const auto& f : fetch_findings(db)) {
      if (f.severity != "error") continue;
      if (shown++ == 20) break;
      doc.add_paragraph().add_run("[" + reports::detector_label(f.detector) + "] " + reports::finding_title_text(f.title, f.object_name), docx::bold());
      if (!f.detail.empty()) doc.add_paragraph(reports::finding_detail_text(f.detail, f.object_name), "List Bullet");
    }
    if (shown == 0) doc.add_paragraph().add_run("Aucune erreur de scan enregistrée.", docx::italic());
  } catch (const std::exception&) {
    doc.add_paragraph().add_run("Impossible de charger les erreurs.", docx::italic());
  }

  doc.add_heading("Objets non rattachés à un process", 2);
  struct Orphan {
    std::string name, kind, base;
  };
  std::vector<Orphan> orphans;
  bool readable = true;
  try {
    auto st = db.prepare(
        "SELECT o.id, o.name, o.kind, s.display_name FROM objects o LEFT JOIN sources s ON s.id = o.source_id "
        "WHERE o." LISTED_KINDS " AND o.id NOT IN (SELECT object_id FROM object_processes) "
        "ORDER BY o.kind, o.name LIMIT 50");
    while (st.step()) {
      std::string base = st.text(3);
      orphans.push_back({st.text(1), st.text(2), base.empty() ? "N/A" : base});
    }
  } catch (const std::exception&) {
    readable = false;
  }
  if (!readable) {
    doc.add_paragraph().add_run("Impossible de charger les orphelins.", docx::italic());
  } else if (orphans.empty()) {
    doc.add_paragraph().add_run("Aucun objet orphelin détecté.", docx::italic());
  } else if (auto assigned = count(db, "SELECT COUNT(*) FROM object_processes"); !assigned || *assigned == 0) {
    // Without any assignment every object would be listed: the list says nothing yet.
    doc.add_paragraph().add_run("Aucun objet n'est encore rattach\u00e9 \u00e0 un process : le rattachement "
                                "reste \u00e0 faire.", docx::italic());
  } else {
    auto table = doc.add_table(1, 3, "Light Grid Accent 1");
    table.repeat_header_row();
    const char* headers[] = {"Nom", "Type", "Base"};
    for (int c = 0; c < 3; ++c) {
      set_cell_shading(table.cell(0, c), "#FFCCCC");
      table.cell(0, c).paragraph().add_run(headers[c], docx::bold());
    }
    for (const auto& o : orphans) {
      auto cells = table.add_row_cells();
      cells[0].paragraph().add_run(o.name, docx::sized(9));
      cells[1].paragraph().add_run(o.kind, docx::sized(9));
      cells[2].paragraph().add_run(o.base, docx::sized(9));
    }
  }
  doc.add_page_break();
}

}  // namespace tarnwick::exporting
