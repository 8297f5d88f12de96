// The verdict page of the audit report: one page an IT director reads alone.
// It holds what the stored assessment gives (hours by database, blocking
// points, grades) turned into a proposed decision per application, an effort
// range in person-days for each assessed target, the main risks and the first
// wave; without an assessment it says so and gives the inventory's figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tarnwick/export/french_text.hpp"
#include "tarnwick/export/pptx_package.hpp"
#include "tarnwick/export/word_sections.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/migration/store.hpp"

namespace tarnwick::exporting {
namespace {

constexpr double HOURS_PER_DAY = 7.0;
constexpr double CONTINGENCY = 0.5;  // the high end of the range: +50 %
constexpr size_t VERDICT_ROWS = 8;  // rows that keep the page to one page (two or three lines each)
constexpr size_t RISKS = 5;
constexpr size_t VERDICT_REASON_CHARS = 150;  // three lines of the reasons' column
constexpr size_t CHART_BARS = 8;

// "a, b, c et N autres".
std::string first_names(const std::vector<std::string>& names, size_t n) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < n; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > n) out += " et " + std::to_string(names.size() - n) + " autres";
  return out;
}

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n > 1 ? many : one);
}

// What a source holds apart from the assessment: data rows and interface.
struct Shape {
  std::int64_t rows = 0, interface = 0, code = 0, queries = 0;
};

Shape shape_of(const sql::Db& db, const std::string& name, const std::vector<SourceRow>& sources) {
  Shape s;
  for (const auto& src : sources) {
    if (src.display_name != name) continue;
    auto by_kind = count_objects_by_kind(db, src.id);
    s.rows += count_rows_tables(db, src.id);
    s.interface += by_kind["form"] + by_kind["report"];
    s.code += by_kind["module"] + by_kind["macro"];
    s.queries += by_kind["query"];
  }
  return s;
}

}  // namespace

std::string days_range(double hours) {
  const auto low = static_cast<long long>(std::ceil(hours / HOURS_PER_DAY));
  const auto high = static_cast<long long>(std::ceil(hours * (1.0 + CONTINGENCY) / HOURS_PER_DAY));
  return std::to_string(low) + " à " + std::to_string(high);
}

bool has_families(const sql::Db& db) {
  try {
    if (!db.table_exists("app_families") || !db.table_exists("source_families")) return false;
    auto st = db.prepare("SELECT count(*) FROM app_families");
    return st.step() && st.int64(0) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The estate's disposition as a reader writes it.
std::string disposition_text(const std::string& d) {
  if (d == "reecrire") return "réécrire";
  return d;
}

std::string role_text(const std::string& role) {
  if (role == "copy") return "copie";
  if (role == "version") return "version";
  return role;
}

// The families of the estate, each with its members' figures from the
// assessment (a member the assessment does not know counts nothing).
std::vector<ApplicationVerdict> family_verdicts(const sql::Db& db, const migration::Summary& summary,
                                                const std::vector<SourceRow>& sources) {
  std::map<std::string, const migration::GroupFigures*> by_name;
  for (const auto& g : summary.databases) by_name.emplace(g.name, &g);
  std::map<std::int64_t, std::string> names;
  for (const auto& src : sources) names[src.id] = src.display_name;
  std::vector<ApplicationVerdict> out;
  auto families = db.prepare(
      "SELECT id, name, COALESCE(disposition, ''), COALESCE(wave, 0), COALESCE(reasons, '[]') FROM app_families "
      "ORDER BY id");
  while (families.step()) {
    ApplicationVerdict v;
    const std::int64_t id = families.int64(0);
    v.figures.name = families.text(1);
    v.verdict.decision = disposition_text(families.text(2));
    v.wave = static_cast<int>(families.int64(3));
    std::string reasons;
    const Json list = Json::parse(families.text(4), nullptr, false);
    if (list.is_array())
      for (const auto& r : list)
        if (r.is_string()) reasons += (reasons.empty() ? "" : " ; ") + reports::accented(r.get<std::string>());
    auto members = db.prepare(
        "SELECT source_id, role FROM source_families WHERE family_id = ? ORDER BY role <> 'master', rank, source_id");
    members.bind(1, id);
    bool first = true;
    Shape shape;
    while (members.step()) {
      const auto name_it = names.find(members.int64(0));
      const std::string name = name_it == names.end() ? "" : name_it->second;
      const std::string role = members.text(1);
      const auto g = by_name.find(name);
      migration::GroupFigures own;
      own.name = name;
      if (g != by_name.end()) own = *g->second;
      if (first || role == "master") {
        if (!name.empty()) v.figures.name = name;
        v.figures.objects = own.objects;
        v.figures.blocking = own.blocking;
        v.figures.issues = own.issues;
        v.figures.grade = own.grade;
        shape = shape_of(db, name, sources);
      } else {
        v.members.emplace_back(name, role_text(role));
      }
      v.figures.hours += own.hours;
      v.member_figures.push_back(own);
      first = false;
    }
    v.data_only = shape.interface == 0 && shape.code == 0;
    if (v.figures.objects > 0)
      reasons += (reasons.empty() ? "" : " ; ") + ("note " + std::to_string(v.figures.grade) + "/5, " +
                                                   plural(v.figures.blocking, "bloquant", "bloquants"));
    v.verdict.reasons = reasons;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::string member_list(const ApplicationVerdict& v, size_t max_names) {
  std::vector<std::string> names;
  for (const auto& [name, role] : v.members) names.push_back(name + " (" + role + ")");
  std::string out;
  for (size_t i = 0; i < names.size() && i < max_names; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > max_names) out += " et " + std::to_string(names.size() - max_names) + " autres";
  return out;
}

std::vector<ApplicationVerdict> application_verdicts(const sql::Db& db, const std::string& target,
                                                     const migration::Summary& summary) {
  (void)target;
  const auto sources = fetch_sources(db);
  std::vector<ApplicationVerdict> out;
  if (has_families(db)) {
    try {
      out = family_verdicts(db, summary, sources);
    } catch (const std::exception&) {
      out.clear();  // unreadable estate tables: per database, as without them
    }
  }
  if (out.empty()) {
    for (const auto& g : summary.databases) {
      const auto shape = shape_of(db, g.name, sources);
      ApplicationVerdict v{g, decide(g, shape.rows, shape.interface, shape.code, shape.queries),
                           shape.interface == 0 && shape.code == 0, 0, {}, {g}};
      out.push_back(std::move(v));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.figures.hours > b.figures.hours; });
  return out;
}

Verdict decide(const migration::GroupFigures& g, std::int64_t rows, std::int64_t interface, std::int64_t code,
               std::int64_t queries) {
  if (g.objects == 0 || (rows == 0 && interface == 0 && code == 0 && queries == 0))
    return {"retirer", "ni données ni interface ni code"};
  if (g.grade >= 4 || g.blocking >= 10)
    return {"réécrire", "note " + std::to_string(g.grade) + "/5, " + plural(g.blocking, "bloquant", "bloquants")};
  if (interface == 0 && code == 0)
    return {"migrer", "données seules : schéma et données à reprendre"};
  return {"migrer", "note " + std::to_string(g.grade) + "/5, " + plural(g.blocking, "bloquant", "bloquants")};
}

void add_verdict_page(docx::Document& doc, const sql::Db& db) {
  doc.add_heading("Verdict", 1);
  const std::string target = migration::assessed_target(db);
  const auto sources = fetch_sources(db);
  if (target.empty()) {
    auto counts = count_objects_by_kind(db);
    std::int64_t objects = 0;
    for (const auto& [k, n] : counts) objects += n;
    doc.add_paragraph("Le parc compte " + plural(static_cast<long long>(sources.size()), "application", "applications") +
                      " Access, " + std::to_string(objects) + " objets et " + std::to_string(count_vba_lines(db)) +
                      " lignes de VBA.");
    doc.add_paragraph().add_run(
        "Aucune évaluation de migration n'est enregistrée dans le projet : l'effort, les points bloquants et la "
        "décision par application viendront avec elle (commande assess).",
        docx::italic());
    doc.add_page_break();
    return;
  }

  const migration::EffortModel model;
  const auto s = migration::read_summary(db, target, model, 0);
  long long blocking = 0;
  for (const auto& [sev, n] : s.by_severity)
    if (sev == "bloquant") blocking = n;
  const auto verdicts = application_verdicts(db, target, s);
  // Some application holds several databases (copies or versions).
  const bool families =
      std::any_of(verdicts.begin(), verdicts.end(), [](const ApplicationVerdict& v) { return !v.members.empty(); });
  auto lead = doc.add_paragraph();
  lead.add_run("Pour une cible " + migration::target_label(target) + ", la migration des " +
               plural(static_cast<long long>(verdicts.size()), "application", "applications") +
               (verdicts.size() != sources.size()
                    ? " (" + plural(static_cast<long long>(sources.size()), "base", "bases") + ")"
                    : std::string()) +
               " est estimée entre ");
  std::string range = days_range(s.hours);
  const std::string to = " à ";
  range.replace(range.find(to), to.size(), " et ");
  lead.add_run(range + " jours-homme", docx::bold());
  lead.add_run(" (" + migration::hours_text(s.hours) + " heures évaluées, " + plural(blocking, "point bloquant", "points bloquants") +
               " à lever).");
  // The other assessed targets, one line each.
  for (const char* other : {"sqlserver", "postgresql"}) {
    if (other == target || !migration::has_assessment(db, other)) continue;
    const auto o = migration::read_summary(db, other, model, 0);
    doc.add_paragraph("Pour une cible " + migration::target_label(other) + " : " + days_range(o.hours) +
                      " jours-homme (" + migration::hours_text(o.hours) + " heures).");
  }
  doc.add_paragraph().add_run(
      "La fourchette va de l'estimation (7 heures par jour) à l'estimation majorée de 50 % pour les aléas : "
      "reprise des données, tests et recette. Elle couvre la reprise des objets Access évalués, pas la conduite "
      "du changement ni la formation.",
      docx::italic(9));

  // One row per application (per family with the estate's results), the heaviest first.
  auto table = doc.add_table(1, 6, "Light Grid Accent 1");
  table.repeat_header_row();
  table.set_autofit(false);
  table.set_column_widths_cm({{0, 3.8}, {1, 1.9}, {2, 6.6}, {3, 2.0}, {4, 1.6}});
  const char* headers[] = {"Application", "Décision", "Raisons", "Jours-homme", "Bloquants", "Note"};
  for (int c = 0; c < 6; ++c) {
    auto cell = table.cell(0, c);
    set_cell_shading(cell, "#0A2463");
    cell.paragraph().add_run(headers[c], docx::RunStyle{true, false, 8, colors::WHITE, {}});
  }
  for (size_t i = 0; i < verdicts.size() && i < VERDICT_ROWS; ++i) {
    const auto& v = verdicts[i];
    const auto& g = v.figures;
    auto cells = table.add_row_cells();
    // The reasons in full are on the application's fact sheet.
    const std::string values[] = {breakable(g.name), v.verdict.decision,
                                  breakable(reports::cut_at_word(v.verdict.reasons, VERDICT_REASON_CHARS)), days_range(g.hours),
                                  std::to_string(g.blocking), std::to_string(g.grade) + "/5"};
    for (int c = 0; c < 6; ++c) {
      cells[c].paragraph().add_run(values[c], c == 1 ? docx::bold(8) : docx::sized(8));
      if (i % 2 == 1) set_cell_shading(cells[c], "#F5F5F5");
    }
    // The family's other members under its master's name.
    if (!v.members.empty())
      cells[0].add_paragraph().add_run("avec " + breakable(member_list(v, 3)), docx::italic(8));
  }
  if (verdicts.size() > VERDICT_ROWS)
    doc.add_paragraph().add_run("et " + std::to_string(verdicts.size() - VERDICT_ROWS) +
                                    " autres applications (onglet Synthèse du classeur).",
                                docx::italic(9));
  if (families)
    doc.add_paragraph().add_run(
        "Une ligne par famille d'application (copies et versions d'une même application) : la décision et ses "
        "raisons viennent de l'analyse du parc, les chiffres de son exemplaire maître, les jours-homme de tous "
        "ses exemplaires (une copie compte pour une fraction).",
        docx::italic(9));
  const auto waves = roadmap_waves(verdicts);

  // Effort by application, the heaviest on top, in person-days (low estimate).
  std::vector<std::pair<std::string, long long>> points;
  for (size_t i = 0; i < verdicts.size() && points.size() < CHART_BARS; ++i)
    if (verdicts[i].figures.hours > 0)
      points.emplace_back(verdicts[i].figures.name, std::llround(std::ceil(verdicts[i].figures.hours / HOURS_PER_DAY)));
  if (!points.empty()) {
    auto chart = reports::pptx::single_series("Jours-homme (estimation basse)", points, "Jours-homme");
    chart.horizontal = true;
    add_native_chart(doc, "Effort par application, en jours-homme (estimation basse)", chart, 16.0,
                     1.3 + 0.55 * static_cast<double>(points.size()));
    const auto priced = static_cast<size_t>(
        std::count_if(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.figures.hours > 0; }));
    if (priced > points.size())
      doc.add_paragraph().add_run("et " + std::to_string(priced - points.size()) + " autres applications",
                                  docx::italic(9));
  }

  doc.add_paragraph("Principaux risques", "Heading 3");
  size_t shown = 0;
  for (const auto& r : s.rules) {
    if (shown == RISKS) break;
    ++shown;
    doc.add_paragraph(reports::accented(r.title) + " : " + plural(r.objects, "objet", "objets") + ", " + migration::hours_text(r.hours) +
                          " h (" + reports::migration_severity_text(r.severity) + ", " + reports::migration_category_text(r.category) +
                          ")",
                      "List Bullet");
  }
  if (shown == 0) doc.add_paragraph().add_run("Aucun point de migration relevé.", docx::italic());
  if (s.rules.size() > RISKS)
    doc.add_paragraph().add_run("et " + std::to_string(s.rules.size() - RISKS) + " autres règles rencontrées.",
                                docx::italic(9));

  doc.add_paragraph("Première vague", "Heading 3");
  auto names_of = [](const RoadmapWave& w, size_t n) {
    std::vector<std::string> names;
    for (const auto* m : w.members) names.push_back(m->figures.name);
    return first_names(names, n);
  };
  for (const auto& w : waves) {
    if (w.kind == RoadmapWave::Kind::data)
      doc.add_paragraph("Les données d'abord : " + names_of(w, 4) + " (" + w.reason + ").", "List Bullet");
    if (w.kind == RoadmapWave::Kind::pilot)
      doc.add_paragraph("Un pilote parmi les plus simples : " + names_of(w, 1) +
                            " (aucun point bloquant), pour éprouver la démarche.",
                        "List Bullet");
  }
  // The break ends the last line: a page filled to its foot gets no blank page after it.
  doc.add_paragraph(waves.empty() ? "Aucune application n'est à migrer ni à réécrire : toutes sont conservées en "
                                    "l'état ou proposées au retrait."
                                  : "Les applications à réécrire ou les plus lourdes en dernier, une fois les "
                                    "bloquants levés.",
                    "List Bullet")
      .add_page_break();
}

namespace {

// Linked tables of a source by link type, and the distinct files or servers they point to.
std::pair<std::string, std::string> external_links(const sql::Db& db, std::int64_t source_id) {
  std::map<std::string, std::int64_t> by_type;
  std::vector<std::string> targets;
  try {
    auto st = db.prepare(
        "SELECT COALESCE(json_extract(properties, '$.link_type'), 'local'), "
        "COALESCE(json_extract(properties, '$.source_db'), '') FROM objects "
        "WHERE source_id = ? AND kind = 'table' AND json_valid(properties)");
    st.bind(1, source_id);
    while (st.step()) {
      const std::string type = st.text(0);
      if (type == "local") continue;
      ++by_type[type];
      const std::string target = st.text(1);
      if (!target.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())
        targets.push_back(target);
    }
  } catch (const std::exception&) {
    by_type.clear();
  }
  std::string types;
  for (const auto& [type, n] : by_type)
    types += (types.empty() ? "" : ", ") + std::to_string(n) + " " + reports::link_type_label(type);
  return {types.empty() ? "aucun" : types, first_names(targets, 3)};
}

// The lineage mechanisms of a source's objects that reach outside Access, by count.
std::string dependencies(const sql::Db& db, std::int64_t source_id) {
  std::vector<std::string> out;
  try {
    if (!db.table_exists("object_io")) return "aucune relevée";
    auto st = db.prepare(
        "SELECT io.mechanism, COUNT(*) FROM object_io io JOIN objects o ON o.id = io.object_id "
        "WHERE o.source_id = ? AND io.mechanism NOT IN ('sql_read', 'sql_insert', 'sql_update', 'sql_delete', "
        "'user_form') GROUP BY io.mechanism ORDER BY COUNT(*) DESC, io.mechanism");
    st.bind(1, source_id);
    while (st.step()) out.push_back(io_mech_label(st.text(0)) + " (" + std::to_string(st.int64(1)) + ")");
  } catch (const std::exception&) {
    out.clear();
  }
  return out.empty() ? "aucune relevée" : first_names(out, 5);
}

// The references of the database's VBA project, in its order: a type
// library or control by its name, another database's project with the file
// it names; empty when the scan stored none.
std::string vba_references_line(const sql::Db& db, std::int64_t source_id) {
  std::vector<std::string> out;
  try {
    if (!db.table_exists("vba_references")) return {};
    auto st = db.prepare("SELECT name, kind, COALESCE(path, '') FROM vba_references WHERE source_id = ? ORDER BY id");
    st.bind(1, source_id);
    while (st.step()) {
      std::string name = st.text(0).empty() ? st.text(2) : st.text(0);
      if (st.text(1) == "project") name += " (base " + st.text(2) + ")";
      out.push_back(std::move(name));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  std::string line;
  for (const auto& n : out) line += (line.empty() ? "" : ", ") + n;
  return line;
}

}  // namespace

// What the data profile found in one database: its faults for the assessed
// target (else the first profiled one), the blocking ones and the rows to
// fix; "non profilée" when no profile was made.
std::string data_quality_line(const sql::Db& db, std::int64_t source_id, const std::string& assessed) {
  try {
    auto profiled = db.prepare(
        "SELECT count(*) FROM data_profiles p JOIN objects o ON o.id = p.table_id WHERE o.source_id = ?");
    profiled.bind(1, source_id);
    if (!profiled.step() || profiled.int64(0) == 0) return "non profilée";
    auto st = db.prepare(
        "SELECT i.target, count(*), sum(i.severity = 'bloquant'), sum(CASE WHEN i.severity = 'bloquant' "
        "THEN i.rows_affected ELSE 0 END) FROM data_issues i JOIN objects o ON o.id = i.object_id "
        "WHERE o.source_id = ? GROUP BY i.target ORDER BY i.target <> ?, i.target");
    st.bind(1, source_id).bind(2, assessed);
    if (!st.step()) return "profilée : aucune anomalie";
    const std::int64_t issues = st.int64(1), blocking = st.int64(2), rows = st.int64(3);
    std::string line = std::to_string(issues) + " anomalie(s) pour " + migration::target_label(st.text(0));
    if (blocking > 0)
      line += ", dont " + std::to_string(blocking) + " bloquante(s) : " + std::to_string(rows) + " ligne(s) à corriger";
    else
      line += ", aucune bloquante";
    return line;
  } catch (const std::exception&) {
    return "non profilée";
  }
}

void add_fact_sheet_table(docx::Document& doc, const sql::Db& db, const SourceRow& source, const std::string& target,
                          const std::vector<ApplicationVerdict>& verdicts) {
  const auto a = fetch_application_figures(db, source);
  std::string path, size, status = "ok";
  try {
    auto st = db.prepare("SELECT original_path, COALESCE(size_bytes, 0), scan_status FROM sources WHERE id = ?");
    st.bind(1, source.id);
    if (st.step()) {
      path = st.text(0);
      status = st.text(2);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f Mo", static_cast<double>(st.int64(1)) / (1024.0 * 1024.0));
      size = buf;
    }
  } catch (const std::exception&) {
  }
  const auto dot = path.find_last_of('.');
  const std::string format = dot == std::string::npos ? "?" : path.substr(dot);
  const auto [links, link_targets] = external_links(db, source.id);
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Fichier", breakable(path)},
      {"Format", format},
      {"Taille", size},
      {"Relevé", status == "ok"          ? "complet"
                 : status == "failed"    ? "échoué (base non lue : mot de passe ou fichier illisible)"
                 : status == "workgroup" ? "fichier de groupe de travail (pas une application)"
                 : status == "partial"   ? "partiel (des objets n'ont pu être lus)"
                                         : status},
      {"Objets", kind_count_list(a.by_kind)},
      {"Lignes de données", std::to_string(a.rows)},
      {"Lignes de VBA", std::to_string(a.vba_lines)},
      {"Tables liées", links},
  };
  if (!link_targets.empty()) rows.emplace_back("Sources des liaisons", breakable(link_targets));
  rows.emplace_back("Dépendances externes", dependencies(db, source.id));
  if (std::string refs = vba_references_line(db, source.id); !refs.empty())
    rows.emplace_back("Références VBA", breakable(refs));
  rows.emplace_back("Alertes (erreurs / avertissements / informations)",
                    std::to_string(a.errors) + " / " + std::to_string(a.warnings) + " / " + std::to_string(a.infos));
  rows.emplace_back("Qualité des données", data_quality_line(db, source.id, target));
  // The application (or family) the source belongs to, and its own figures in it.
  const ApplicationVerdict* v = nullptr;
  const migration::GroupFigures* own = nullptr;
  for (const auto& x : verdicts)
    for (const auto& m : x.member_figures)
      if (!own && m.name == source.display_name) v = &x, own = &m;
  if (v) {
    if (!v->members.empty()) {
      const bool master = own == &v->member_figures.front();
      std::string family = master ? "exemplaire maître de la famille " + v->figures.name + ", avec " + member_list(*v, 4)
                                  : "exemplaire de la famille " + v->figures.name + " (maître : " + v->figures.name + ")";
      for (const auto& [name, role] : v->members)
        if (name == source.display_name) family = role + " de " + v->figures.name;
      rows.emplace_back("Famille d'application", breakable(family));
    }
    if (own->objects > 0 || own->hours > 0) {
      rows.emplace_back("Effort (" + migration::target_label(target) + ")",
                        days_range(own->hours) + " jours-homme (" + migration::hours_text(own->hours) + " h)");
      rows.emplace_back("Note de complexité", std::to_string(own->grade) + "/5");
      rows.emplace_back("Points bloquants", std::to_string(own->blocking));
    } else {
      rows.emplace_back("Effort", "non évalué");
    }
    rows.emplace_back(v->members.empty() ? "Décision proposée" : "Décision proposée (famille)",
                      v->verdict.decision + " (" + v->verdict.reasons + ")");
  } else {
    rows.emplace_back("Effort", "non évalué");
  }
  auto table = indicator_table(doc, rows);
  table.set_autofit(false);
  table.set_column_width_cm(0, 5.5);
  }

std::vector<ApplicationVerdict> stored_verdicts(const sql::Db& db, std::string& target) {
  target = migration::assessed_target(db);
  if (target.empty()) return {};
  const migration::EffortModel model;
  return application_verdicts(db, target, migration::read_summary(db, target, model, 0));
}

void add_fact_sheets(docx::Document& doc, const sql::Db& db) {
  const auto sources = fetch_sources(db);
  if (sources.empty()) return;
  doc.add_heading("Fiches application", 1);
  std::string target;
  const auto verdicts = stored_verdicts(db, target);
  bool first = true;
  for (const auto& source : sources) {
    if (!first) doc.add_page_break();
    first = false;
    doc.add_heading(source.display_name.empty() ? "(sans nom)" : source.display_name, 2);
    add_fact_sheet_table(doc, db, source, target, verdicts);
  }
  doc.add_page_break();
}

std::vector<RoadmapWave> roadmap_waves(const std::vector<ApplicationVerdict>& verdicts) {
  // Waves: the data first (databases without interface or code, and the
  // back ends the estate puts first: shared by several applications), then
  // a pilot among the easy ones, then the others by rising effort, the ones
  // to rewrite last. Retired and kept applications are in no wave.
  using Kind = RoadmapWave::Kind;
  std::vector<RoadmapWave> waves = {
      {"données", "",
       "bases sans interface ni code, ou partagées par plusieurs applications, dont les autres dépendent : schéma "
       "et données d'abord",
       {}, 0.0, Kind::data},
      {"pilote", "", "la plus simple (note 1 ou 2, aucun point bloquant) pour éprouver la démarche",
       {}, 0.0, Kind::pilot},
      {"migrations", "", "les autres applications à migrer, de la plus légère à la plus lourde", {},
       0.0, Kind::migrations},
      {"réécritures", "", "les applications à réécrire, une fois leurs points bloquants levés", {},
       0.0, Kind::rewrites},
  };
  std::vector<const ApplicationVerdict*> rest;
  for (const auto& v : verdicts) {
    if (v.verdict.decision == "retirer" || v.verdict.decision == "conserver") continue;
    if (v.verdict.decision == "réécrire") waves[3].members.push_back(&v);
    else if (v.data_only || v.wave == 1) waves[0].members.push_back(&v);
    else rest.push_back(&v);
  }
  std::stable_sort(rest.begin(), rest.end(), [](auto* a, auto* b) { return a->figures.hours < b->figures.hours; });
  for (auto* v : rest) {
    if (waves[1].members.empty() && v->figures.grade <= 2 && v->figures.blocking == 0 && v->figures.objects > 0)
      waves[1].members.push_back(v);
    else
      waves[2].members.push_back(v);
  }
  std::erase_if(waves, [](const RoadmapWave& w) { return w.members.empty(); });
  // Numbered in order, those without members left out.
  for (size_t i = 0; i < waves.size(); ++i) {
    auto& w = waves[i];
    w.short_name = "Vague " + std::to_string(i + 1);
    w.name = w.short_name + " : " + w.name;
    for (auto* m : w.members) w.hours += m->figures.hours;
  }
  return waves;
}

void add_roadmap(docx::Document& doc, const sql::Db& db) {
  const std::string target = migration::assessed_target(db);
  if (target.empty()) return;
  const migration::EffortModel model;
  const auto verdicts = application_verdicts(db, target, migration::read_summary(db, target, model, 0));
  if (verdicts.empty()) return;
  auto waves = roadmap_waves(verdicts);
  doc.add_heading("Feuille de route", 1);
  const bool families =
      std::any_of(verdicts.begin(), verdicts.end(), [](const ApplicationVerdict& v) { return !v.members.empty(); });
  doc.add_paragraph(std::string(families ? "Les familles d'applications (une ligne par application, ses copies "
                                                   "et versions avec elle)"
                                                 : "Les applications") +
                    " sont regroupées en vagues successives ; l'effort de chaque vague est donné en jours-homme, de "
                    "l'estimation à l'estimation majorée de 50 % pour les aléas. Les applications proposées au "
                    "retrait ou conservées en l'état n'entrent dans aucune vague.");
  if (waves.empty()) {
    doc.add_paragraph().add_run("Aucune vague de migration : aucune application n'est proposée à la migration ni à "
                                "la réécriture.",
                                docx::italic());
  } else {
    auto table = doc.add_table(1, 4, "Light Grid Accent 1");
    table.repeat_header_row();
    table.set_autofit(false);
    table.set_column_widths_cm({{0, 3.6}, {1, 5.4}, {2, 5.0}});
    const char* headers[] = {"Vague", "Pourquoi", "Applications", "Jours-homme"};
    for (int c = 0; c < 4; ++c) {
      set_cell_shading(table.cell(0, c), "#0A2463");
      table.cell(0, c).paragraph().add_run(headers[c], docx::RunStyle{true, false, 9, colors::WHITE, {}});
    }
    std::vector<std::pair<std::string, long long>> steps;
    for (const auto& w : waves) {
      std::vector<std::string> names;
      for (auto* m : w.members) names.push_back(breakable(m->figures.name));
      auto cells = table.add_row_cells();
      const std::string values[] = {w.name, w.reason, first_names(names, 6), days_range(w.hours)};
      for (int c = 0; c < 4; ++c) cells[c].paragraph().add_run(values[c], c == 0 ? docx::bold(9) : docx::sized(9));
      steps.emplace_back(w.short_name, std::llround(std::ceil(w.hours / HOURS_PER_DAY)));
    }
    // The waves one after the other on a timeline, in person-days of one team.
    doc.add_paragraph();
    add_native_chart(doc, "Calendrier des vagues, en jours-homme cumulés (estimation basse, les vagues l'une après "
                          "l'autre)",
                     reports::pptx::timeline("Jours-homme (estimation basse)", steps, "Jours-homme cumulés"), 15.0,
                     1.6 + 0.7 * static_cast<double>(steps.size()));
  }
  // What enters no wave, said by name.
  for (const char* decision : {"conserver", "retirer"}) {
    std::vector<std::string> names;
    for (const auto& v : verdicts)
      if (v.verdict.decision == decision) names.push_back(v.figures.name);
    if (names.empty()) continue;
    doc.add_paragraph(std::string(decision[0] == 'c' ? "Conservées en l'état, hors migration (archives en lecture "
                                                        "seule ou à examiner) : "
                                                      : "Proposées au retrait : ") +
                      first_names(names, 8) + ".");
  }
  doc.add_paragraph().add_run(
      "Périmètre de l'estimation : la reprise des objets Access évalués (tables et données, requêtes, "
      "formulaires, états, macros, code VBA) vers la cible " + migration::target_label(target) +
          ". Hors périmètre : conduite du changement, formation, reprise des interfaces avec d'autres systèmes "
          "au-delà de leur relevé. La marge de 50 % couvre les aléas de reprise, les tests et la recette.",
      docx::italic(9));
  doc.add_page_break();
}

}  // namespace tarnwick::exporting
