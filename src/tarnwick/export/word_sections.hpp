#pragma once
// Sections of the Word documents. The audit report appends, in order: cover,
// executive summary, global inventory, process detail, quality alerts,
// recommendations, annexes; the process dossier reuses the object block and
// the finding card.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/export/docx_document.hpp"
#include "tarnwick/export/word_common.hpp"
#include "tarnwick/export/word_data.hpp"
#include "tarnwick/migration/store.hpp"

namespace tarnwick::exporting {

// Key figures of the executive summary: nb_bases, nb_objets, nb_tables,
// nb_queries, nb_forms, nb_modules, nb_rows, nb_vba_lines.
using KeyFigures = std::map<std::string, std::int64_t>;

void add_cover_page(docx::Document& doc, const ProjectInfo& info, const std::optional<std::string>& logo_path);
// "Table des matières" and its field, then a page break.
void add_contents_page(docx::Document& doc);

// The proposed decision for one application ("migrer", "réécrire",
// "retirer") and its reasons, from its assessed figures and what it holds
// (data rows, forms and reports, modules and macros, queries).
struct Verdict {
  std::string decision, reasons;
};
Verdict decide(const migration::GroupFigures& figures, std::int64_t rows, std::int64_t interface, std::int64_t code,
               std::int64_t queries);
// Person-days of `hours` as a low-high range ("156 à 233"): 7 hours a day,
// the high end with 50 % of contingency.
std::string days_range(double hours);
// Each application with its decision, the heaviest first: each assessed
// database, or, when the project holds the estate's results (tarnwick
// estate), each application family with the estate's disposition and
// reasons, its figures those of its master and its hours the sum of its
// members' as the assessment prices them (a copy counts a fraction).
struct ApplicationVerdict {
  migration::GroupFigures figures;  // the family's: the master's name, grade, points; every member's hours
  Verdict verdict;
  bool data_only = false;  // no form, report, module or macro
  int wave = 0;            // the estate's wave (1: shared back ends first), 0 without one
  // The other members of the family, most recent first, with their role
  // ("copie", "version"), and each member's own figures (the master first).
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<migration::GroupFigures> member_figures;
};
// Whether the project holds the estate's families.
bool has_families(const sql::Db& db);
std::vector<ApplicationVerdict> application_verdicts(const sql::Db& db, const std::string& target,
                                                     const migration::Summary& summary);
// "a, b (copie) et N autres": the family's other members.
std::string member_list(const ApplicationVerdict& v, size_t max_names);
// One page per source: file, format, size, objects, rows, VBA lines, linked
// tables and their sources, external dependencies, alerts, and with an
// assessment its effort range, grade, blocking points and proposed decision.
void add_fact_sheets(docx::Document& doc, const sql::Db& db);
// The decisions of the stored assessment (empty, `target` "", without one).
std::vector<ApplicationVerdict> stored_verdicts(const sql::Db& db, std::string& target);
// The fact sheet's table of one source.
void add_fact_sheet_table(docx::Document& doc, const sql::Db& db, const SourceRow& source, const std::string& target,
                          const std::vector<ApplicationVerdict>& verdicts);
// The roadmap's waves, those without members left out; members point into `verdicts`.
struct RoadmapWave {
  enum class Kind { data, pilot, migrations, rewrites };
  std::string name, short_name, reason;
  std::vector<const ApplicationVerdict*> members;
  double hours = 0.0;
  Kind kind = Kind::migrations;
};
std::vector<RoadmapWave> roadmap_waves(const std::vector<ApplicationVerdict>& verdicts);
// The roadmap: waves with their reasons and efforts, a chart, the scope and
// contingency in words; nothing without an assessment.
void add_roadmap(docx::Document& doc, const sql::Db& db);
// The verdict page (see word_verdict.cpp).
void add_verdict_page(docx::Document& doc, const sql::Db& db);
KeyFigures add_executive_summary(docx::Document& doc, const sql::Db& db);
void add_global_inventory(docx::Document& doc, const sql::Db& db);

// Process detail: every process with accepted objects, its AI synthesis and
// its object block. Throws when the process tables are missing.
void add_process_detail_section(docx::Document& doc, ObjectData& data);
// The figures of one application (one source database).
struct ApplicationFigures {
  SourceRow source;
  std::map<std::string, std::int64_t> by_kind;  // the six listed kinds
  std::int64_t rows = 0, vba_lines = 0;
  std::int64_t errors = 0, warnings = 0, infos = 0;  // findings on its objects
};
ApplicationFigures fetch_application_figures(const sql::Db& db, const SourceRow& source);
// Its figures as a two-column table.
void add_application_facts(docx::Document& doc, const ApplicationFigures& figures);
// One table with a row of figures per source, written when no process holds an object.
void add_application_detail_section(docx::Document& doc, const sql::Db& db, const std::string& heading);
// The object block of a list of attached objects; `data` absent gives the
// grid layout for every kind and no descriptions.
void add_objects_table(docx::Document& doc, const std::vector<AttachedObject>& objects, ObjectData* data);
void add_table_lineage_block(docx::Document& doc, const std::vector<LineageRow>& producers,
                             const std::vector<LineageRow>& consumers);
// True when a form or report name designates a sub-form or sub-report.
bool is_sub_object(const std::string& name);

// Severity label and badge fill ("Erreur", "CC0000"; anything unknown is "Info").
std::pair<const char*, const char*> severity_badge(const std::string& severity);
void add_finding_card(docx::Document& doc, const FindingRow& finding);
// Findings grouped by detector ("Inconnu" when empty), detectors in byte order.
std::map<std::string, std::vector<const FindingRow*>> group_by_detector(const std::vector<FindingRow>& findings);

void add_quality_alerts_section(docx::Document& doc, const sql::Db& db);
void add_recommendations_section(docx::Document& doc, const sql::Db& db, const KeyFigures& figures);
void add_annexes_section(docx::Document& doc, const sql::Db& db);

}  // namespace tarnwick::exporting
