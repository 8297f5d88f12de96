// Migration rules on tables, columns, links and names, from the properties
// the scan stored.
#include <algorithm>
#include <cctype>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"

namespace tarnwick::migration {

namespace {

bool in_list(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Words the target reserves (a common subset: those Access applications
// actually use as names).
bool reserved(std::string_view lower, std::string_view target) {
  static const std::initializer_list<std::string_view> COMMON = {
      "add",     "all",     "alter",    "and",      "as",       "asc",     "between", "by",      "case",
      "check",   "column",  "constraint", "create", "cross",    "current", "current_date", "current_user",
      "default", "delete",  "desc",     "distinct", "drop",     "else",    "end",     "exists",  "foreign",
      "from",    "full",    "grant",    "group",    "having",   "in",      "index",   "inner",   "insert",
      "into",    "is",      "join",     "key",      "left",     "like",    "not",     "null",    "of",
      "on",      "or",      "order",    "outer",    "primary",  "references", "right", "select", "session_user",
      "set",     "some",    "table",    "then",     "to",       "union",   "unique",  "update",  "user",
      "using",   "values",  "when",     "where",    "with"};
  static const std::initializer_list<std::string_view> SQLSERVER = {
      "backup",   "begin",    "browse",  "bulk",     "cascade",  "close",   "compute", "contains", "database",
      "deny",     "disk",     "dump",    "errlvl",   "exec",     "execute", "file",    "fillfactor", "function",
      "identity", "kill",     "lineno",  "load",     "national", "nocheck", "offsets", "open",    "over",
      "percent",  "pivot",    "plan",    "print",    "proc",     "procedure", "public", "raiserror", "read",
      "restore",  "return",   "revert",  "revoke",   "rowcount", "rule",    "save",    "schema",  "shutdown",
      "statistics", "top",    "tran",    "transaction", "trigger", "truncate", "unpivot", "view", "waitfor",
      "while",    "option",   "precision", "clustered", "nonclustered"};
  static const std::initializer_list<std::string_view> POSTGRES = {
      "analyse", "analyze", "array", "asymmetric", "both", "cast", "collate", "current_role", "current_time",
      "current_timestamp", "deferrable", "do", "except", "false", "fetch", "for", "initially", "intersect",
      "lateral", "leading", "limit", "localtime", "localtimestamp", "offset", "only", "placing", "returning",
      "symmetric", "trailing", "true", "variadic", "window"};
  if (in_list(lower, COMMON)) return true;
  return target == "sqlserver" ? in_list(lower, SQLSERVER) : in_list(lower, POSTGRES);
}

bool plain_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || u == '_');
  });
}

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

}  // namespace

std::vector<Hit> match_name(std::string_view name, std::string_view target) {
  std::vector<Hit> out;
  if (!plain_identifier(name))
    out.push_back({"name_reserved_or_special", evidence_text(std::string(name) + " : espace, accent ou caractere special")});
  else if (reserved(lower(name), target))
    out.push_back({"name_reserved_or_special", evidence_text(std::string(name) + " : mot reserve")});
  if (target == "postgresql" && name.size() > 63)
    out.push_back({"name_too_long", evidence_text(std::string(name) + " (" + std::to_string(name.size()) + " octets)")});
  return out;
}

bool version_history_column(std::string_view name) {
  return tarnwick::istarts_with_ascii(name, "VersionHistory_");
}

std::vector<Hit> match_column(const ColumnInfo& c, std::string_view target, bool history_column) {
  const std::string type = lower(c.type);
  const std::string ev = c.name + " : " + c.type;
  // Access's hidden history of an append-only memo: complex data, but no
  // attachment; its name is Access's own.
  if (version_history_column(c.name)) return {{"column_version_history", evidence_text(ev)}};
  std::vector<Hit> out = match_name(c.name, target);
  if (c.append_only && !history_column)
    out.push_back({"column_version_history", evidence_text(c.name + " : memo ajout seul")});
  if (c.rich_text) out.push_back({"column_rich_text", evidence_text(c.name + " : texte enrichi")});
  if (!c.expression.empty()) out.push_back({"column_calculated", evidence_text(c.name + " = " + c.expression)});
  if (type == "dao_101" || type == "attachment") out.push_back({"column_attachment", evidence_text(ev)});
  else if (type.rfind("dao_10", 0) == 0 && type.size() == 7 && type[6] >= '2' && type[6] <= '9')
    out.push_back({"column_multivalued", evidence_text(ev)});
  else if (type == "complex" || type == "multivalued") out.push_back({"column_multivalued", evidence_text(ev)});
  if (type == "hyperlink" || c.hyperlink) out.push_back({"column_hyperlink", evidence_text(ev)});
  if (type == "longbinary" || type == "ole" || type == "oleobject") out.push_back({"column_ole_object", evidence_text(ev)});
  if (type == "memo" || type == "longchar" || type == "longtext") out.push_back({"column_memo", evidence_text(ev)});
  if (target == "postgresql" && (type == "boolean" || type == "bit" || type == "yesno"))
    out.push_back({"column_yesno_minus_one", evidence_text(ev)});
  return out;
}

std::vector<Hit> match_table(const TableInfo& t, std::string_view target) {
  std::vector<Hit> out = match_name(t.name, target);
  const std::string connect = lower(t.connect);
  const std::string db = t.source_db.empty() ? t.connect : t.source_db;
  if (t.link_type == "local" || t.link_type.empty()) {
    if (!t.has_unique_index) out.push_back({"table_no_primary_key", evidence_text(t.name + " : aucun index unique")});
    if (t.columns.size() > 60)
      out.push_back({"table_wide", evidence_text(t.name + " : " + std::to_string(t.columns.size()) + " colonnes")});
    if (t.row_count && *t.row_count > 1000000)
      out.push_back({"data_large_table", evidence_text(t.name + " : " + std::to_string(*t.row_count) + " lignes")});
    if (t.row_count && *t.row_count == 0) out.push_back({"data_empty_table", evidence_text(t.name + " : 0 ligne")});
    return out;
  }
  // A linked table: where does it point?
  const std::string path = t.source_db;
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  const bool unc = path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0;
  if (t.link_type != "linked_odbc" && (drive || unc))
    out.push_back({"link_absolute_path", evidence_text(t.name + " -> " + path)});
  if (t.link_type == "linked_odbc") {
    // DSN=name names a configured data source; a DRIVER= string does not need one.
    size_t at = connect.find("dsn=");
    bool dsn = at != std::string::npos && (at == 0 || connect[at - 1] == ';' || connect[at - 1] == ' ') &&
               connect.find("filedsn=") == std::string::npos;
    if (dsn) out.push_back({"link_odbc_dsn", evidence_text(t.name + " : " + t.connect)});
  }
  if (connect.find("pwd=") != std::string::npos || connect.find("password=") != std::string::npos)
    out.push_back({"link_stored_password", evidence_text(t.name + " : " + t.connect)});
  if (t.link_type == "linked_other" && (t.source_kind == "Excel" || t.source_kind == "Texte"))
    out.push_back({"link_office_file", evidence_text(t.name + " -> " + db)});
  if (t.link_type == "linked_accdb") out.push_back({"link_access_backend", evidence_text(t.name + " -> " + db)});
  return out;
}

}  // namespace tarnwick::migration
