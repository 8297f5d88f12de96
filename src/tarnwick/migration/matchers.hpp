#pragma once
// The matchers of the migration rules, one family per file: VBA code
// (match_vba), query SQL (match_query), tables, columns, links and names
// (match_schema), forms, reports and macros (match_forms). Each works on
// the text and properties of one object and says which rules it meets,
// with the evidence (the line or SQL extract).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick::migration {

struct Hit {
  std::string rule_id;
  std::string evidence;  // at most 200 characters, white space collapsed
};

// Evidence as stored: runs of white space made one space, ends trimmed, cut
// at 200 characters.
std::string evidence_text(std::string_view text);

// ---- VBA ----
struct Procedure {
  std::string name;
  bool is_public = true;
  bool is_function = false;
  int complexity = 1;  // cyclomatic: 1 + decisions
};

struct VbaAnalysis {
  std::vector<Hit> hits;              // on the module itself
  std::vector<Hit> record_source_hits;  // RecordSource/RowSource built in code: for the form or report
  std::vector<Procedure> procedures;
  long long code_lines = 0;  // logical lines with code
};

VbaAnalysis match_vba(std::string_view code);

// The logical lines whose literals hold an action statement (INSERT,
// UPDATE, DELETE, SELECT ... INTO), as the rule vba_action_sql reads them,
// whether the line runs it (RunSQL, Execute) or keeps it for later.
struct ActionSqlLine {
  size_t line = 0;    // 1-based, the first physical line
  std::string text;   // the logical line as written (continuations joined)
  std::string code;   // outside comments, each literal reduced to ""
  std::vector<std::string> literals;
};
std::vector<ActionSqlLine> action_sql_lines(std::string_view code);

// ---- queries ----
// `user_functions`: lower-cased names of the public functions of the same
// database's standard modules.
std::vector<Hit> match_query(std::string_view sql, std::string_view target,
                             const std::unordered_set<std::string>& user_functions);

// Domain aggregates and Access-only functions named in a control source or
// other expression (used for form controls).
bool has_domain_aggregate(std::string_view expression);

// ---- tables, columns, links, names ----
struct ColumnInfo {
  std::string name;
  std::string type;  // as stored (DAO type name, DAO_<code> for complex types)
  // Column properties the scan stores when the file says so.
  bool hyperlink = false;
  bool rich_text = false;
  bool append_only = false;
  std::string expression;  // a calculated column's expression
};

struct TableInfo {
  std::string name;
  std::string link_type;    // local, linked_odbc, linked_accdb, linked_other
  std::string source_kind;  // Access, Excel, Texte, ...
  std::string connect;      // passwords already masked
  std::string source_db;
  std::optional<long long> row_count;
  bool has_unique_index = false;
  std::vector<ColumnInfo> columns;
};

std::vector<Hit> match_table(const TableInfo& table, std::string_view target);
// `history_column`: the table holds the hidden VersionHistory_ column of an
// append-only memo, which carries the version-history issue itself.
std::vector<Hit> match_column(const ColumnInfo& column, std::string_view target, bool history_column = false);
// The hidden column (VersionHistory_<hex>) in which Access keeps the history
// of an append-only memo.
bool version_history_column(std::string_view name);
// name_reserved_or_special and name_too_long for any named object.
std::vector<Hit> match_name(std::string_view name, std::string_view target);

// ---- forms, reports, macros ----
struct ControlInfo {
  std::string name;
  long long type = 0;  // Access ControlType
  std::string source;
};

struct FormInfo {
  std::string name;
  std::string record_source;
  std::vector<ControlInfo> controls;
};

std::vector<Hit> match_form(const FormInfo& form);
// Sub-form nesting below each form of one database: a sub-form control names
// the form it shows when its name is a form's name (case-insensitive); the
// depth counts levels of sub-forms (0: none). Cycles count once.
std::unordered_map<std::string, int> subform_depths(const std::vector<FormInfo>& forms);

std::vector<Hit> match_macro(std::string_view name, std::string_view text);
// The actions of a stored macro text (its "Action =" lines).
size_t macro_action_count(std::string_view text);

}  // namespace tarnwick::migration
