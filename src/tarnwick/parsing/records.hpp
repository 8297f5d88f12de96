#pragma once
// The contract between the two extractions of one database and the scan:
// plain records, their empty forms, and the error entry both use.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// One problem met while extracting; `name` for a failed object, `table`
// for a table whose column or index rows failed.
struct ExtractError {
  std::string kind;
  std::string message;
  std::optional<std::string> name;
  std::optional<std::string> table;
};

// ---- schema extraction (ODBC) ----

// What a migration needs to know of a column, read from the file (its
// table definition and its property block). Texts are absent when the
// column has none; `precision` and `scale` belong to decimals only,
// `allow_zero_length` to text and memo columns only.
struct ColumnFacts {
  std::optional<long long> precision;
  std::optional<long long> scale;
  bool autonumber = false;
  std::optional<std::string> default_value;
  std::optional<std::string> validation_rule;
  std::optional<std::string> validation_text;
  bool required = false;
  std::optional<bool> allow_zero_length;
  std::optional<std::string> expression;  // calculated columns
  bool hyperlink = false;
  bool rich_text = false;
  bool append_only = false;
};

// `size` and `nullable` are absent when the catalog gives NULL for them (the
// scan then stores null). `facts` is absent when the schema reader did not
// read the file itself (an ODBC driver other than mdbtools).
struct SchemaColumn {
  std::string name;
  std::string type;
  std::optional<long long> size;
  std::optional<bool> nullable;
  long long ordinal = 0;
  std::optional<ColumnFacts> facts;
};

// `primary`: the index's own primary-key flag, when read from the file.
struct SchemaIndex {
  std::string name;
  std::string column;
  bool unique = false;
  std::optional<bool> primary;
};

// A formal relation's rules (MSysRelationships grbit).
struct RelationFacts {
  bool enforced = true;
  bool cascade_update = false;
  bool cascade_delete = false;
};

// What the catalogue (MSysObjects) says of one object: its kind as the
// project names it ("table", "query", "form", "report", "macro",
// "module"), its dates (ISO 8601, as Access wrote them: no time zone) and,
// for a query, its type ("select", "union", "crosstab", "passthrough",
// "append", "update", "delete", "maketable", "ddl").
struct ObjectFacts {
  std::string kind;
  std::string name;
  std::optional<std::string> date_created;
  std::optional<std::string> date_updated;
  std::optional<std::string> query_type;
};

struct SchemaExtractResult {
  std::vector<std::string> tables;  // driver listing order, system names removed
  std::map<std::string, std::vector<SchemaColumn>> columns;
  std::map<std::string, std::vector<SchemaIndex>> indexes;
  std::map<std::string, std::optional<long long>> row_counts;  // absent when the count failed
  std::vector<ExtractError> errors;
  double schema_time_s = 0.0;
  // Read from the file by the schema readers that read it (empty otherwise).
  std::map<std::string, RelationFacts> relations;  // by relation name
  std::vector<ObjectFacts> objects;                // in catalogue order
};

// ---- object extraction (Access automation) ----

struct DaoColumn {
  std::string name;
  std::string type;  // DAO type name
  long long size = 0;
  bool nullable = true;
  long long ordinal = 0;
  std::string source = "dao";
};

struct TableDefEntry {
  std::string name;
  std::string link_type = "local";
  std::string source_kind;  // empty for a local table
  std::string source_db;    // empty when the link names none
  std::string connect;
  std::string source_table;
  std::vector<DaoColumn> columns;
};

struct QueryEntry {
  std::string name;
  std::string sql;
};

struct RelationField {
  std::string foreign;  // the relation field's Name
  std::string primary;  // the relation field's ForeignName
};

struct RelationEntry {
  std::string name;
  std::string table;
  std::string foreign_table;
  std::vector<RelationField> fields;
};

struct ModuleEntry {
  std::string name;
  long long type = 0;
  long long lines = 0;
  std::string code;
};

// An event property that is set: its Access name ("OnClick") and its text
// ("[Event Procedure]", "=Fn()", a macro name).
struct EventProperty {
  std::string name;
  std::string value;
  bool operator==(const EventProperty&) const = default;
};

struct ControlEntry {
  std::string name;
  long long type = 0;
  std::string source;
  std::string row_source;       // list and combo boxes only
  std::string row_source_type;
  std::vector<EventProperty> events;
};

// A section of a form or report that has event properties.
struct SectionEntry {
  std::string name;
  std::vector<EventProperty> events;
};

// A form that could not be read has only `name` and `error`.
struct FormEntry {
  std::string name;
  std::string record_source;
  std::vector<ControlEntry> controls;
  std::optional<std::string> error;
  std::vector<EventProperty> events;
  std::vector<SectionEntry> sections;
};

// A report whose design could not be read has only `name` (design false).
struct ReportEntry {
  std::string name;
  bool design = false;
  std::string record_source;
  std::vector<ControlEntry> controls;
  std::vector<EventProperty> events;
  std::vector<SectionEntry> sections;
};

// A macro that could not be read has only `name` and `error`.
struct MacroEntry {
  std::string name;
  std::string content;
  std::optional<std::string> error;
};

// One reference of the database's VBA project (Tools > References), as its
// dir stream lists it: the built-in references (VBA, Access) are not there.
struct VbaReferenceEntry {
  std::string name;
  std::string kind;   // registered (a type library), project (another database), control
  std::string libid;  // *\G{guid}#version#lcid#path#description, or *\<A-D><path> for a project
  std::string path;   // the file the library id names (a project: the database referenced)
};

// One object of a kind the scan extracts (table, query, form, report, macro,
// module), as the database's own catalogue (MSysObjects) lists it.
struct CatalogueObject {
  std::string kind;
  std::string name;
};

// What the catalogue of the opened database lists, when the backend reads
// the file itself; `format` names the file's format for messages
// ("Access 97 (Jet 3)").
struct Catalogue {
  std::string format;
  std::vector<CatalogueObject> objects;
  bool compiled = false;  // an .mde/.accde: the VBA source is not in the file
  std::string startup_form;             // MSysDb's StartUpForm property, empty when none
  std::vector<std::string> ribbon_xml;  // the RibbonXml texts of USysRibbons (callbacks name VBA procedures)
  // The expressions (=Fn(...)) the controls of the command bars (menus and
  // toolbars of MSysCmdbars) run, each once.
  std::vector<std::string> command_bar_actions;
};

struct ComExtractResult {
  std::vector<TableDefEntry> tabledefs;
  std::vector<QueryEntry> queries;
  std::vector<RelationEntry> relations;
  std::vector<ModuleEntry> modules;
  std::vector<VbaReferenceEntry> vba_references;  // read with the modules
  std::vector<FormEntry> forms;
  std::vector<ReportEntry> reports;
  std::vector<MacroEntry> macros;
  std::vector<ExtractError> errors;
  std::optional<double> com_time_s;  // absent when the database could not be opened
  // Absent when the backend has no catalogue to offer (scripted, COM).
  std::optional<Catalogue> catalogue;
};

inline SchemaExtractResult empty_schema_result() { return {}; }
inline ComExtractResult empty_com_result() {
  ComExtractResult r;
  r.com_time_s = 0.0;
  return r;
}

}  // namespace tarnwick
