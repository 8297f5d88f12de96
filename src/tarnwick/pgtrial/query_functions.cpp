#include "tarnwick/pgtrial/query_functions.hpp"

#include <functional>
#include <set>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/lineage/from_reader.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/pgtrial/types.hpp"

namespace tarnwick::pgtrial {

namespace {

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

constexpr size_t MAX_NAME_BYTES = 63;

// The dollar quote of the function bodies and blocks the trial writes.
constexpr const char* BODY_QUOTE = "$tarnwick$";

// A column's type as an argument's: no size (PostgreSQL ignores it there),
// text as the trial's text type.
std::string argument_type(const Column& c, const std::string& text_type) {
  const std::string t = lower(c.type);
  if (t == "text" || t == "char" || t == "memo") return text_type;
  const std::string pg = map_type(c.type, c.size).pg_type;
  if (pg.rfind("timestamp", 0) == 0) return "timestamp";
  if (pg.rfind("numeric", 0) == 0) return "numeric";
  return pg;
}

const Table* table_named(const Database& d, const std::string& name) {
  for (const auto& t : d.tables)
    if (lower(t.name) == lower(name)) return &t;
  return nullptr;
}

const Query* query_named(const Database& d, const std::string& name) {
  for (const auto& q : d.queries)
    if (lower(q.name) == lower(name)) return &q;
  return nullptr;
}

// The column a field of a record source (a table, a query or SQL) comes
// from: looked up in the tables it reads, through the queries it reads.
const Column* field_column(const Database& d, const std::string& source, const std::string& field) {
  std::set<std::string> seen;
  std::function<const Column*(const std::string&, bool)> find = [&](const std::string& src, bool sql) -> const Column* {
    if (!sql) {
      if (!seen.insert(lower(src)).second || seen.size() > 20) return nullptr;
      if (const Table* t = table_named(d, src)) {
        for (const auto& c : t->columns)
          if (lower(c.name) == lower(field)) return &c;
        return nullptr;
      }
      const Query* q = query_named(d, src);
      if (!q) return nullptr;
      return find(q->sql, true);
    }
    for (const auto& ref : lineage::read_table_refs(src))
      if (const Column* c = find(ref.name, false)) return c;
    return nullptr;
  };
  const bool is_sql = lower(source).rfind("select", 0) == 0;
  return find(source, is_sql);
}

// The PostgreSQL type of a type PARAMETERS declares (Jet SQL's words, its
// size dropped); empty when unknown.
std::string declared_type(std::string type, const std::string& text_type) {
  if (auto p = type.find('('); p != std::string::npos) type.erase(p);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  const std::string t = lower(type);
  if (t == "text" || t == "char" || t == "varchar" || t == "string" || t == "memo" || t == "longtext" ||
      t == "longchar" || t == "note" || t == "value" || t == "character")
    return text_type;
  if (t == "datetime" || t == "date" || t == "time" || t == "timestamp") return "timestamp";
  if (t == "long" || t == "integer" || t == "int" || t == "integer4" || t == "counter" || t == "autoincrement")
    return "integer";
  if (t == "short" || t == "smallint" || t == "integer2" || t == "byte" || t == "tinyint" || t == "integer1")
    return "smallint";
  if (t == "currency" || t == "money" || t == "decimal" || t == "numeric" || t == "dec") return "numeric";
  if (t == "double" || t == "float" || t == "ieeedouble" || t == "float8" || t == "number") return "double precision";
  if (t == "single" || t == "real" || t == "ieeesingle" || t == "float4") return "real";
  if (t == "bit" || t == "yesno" || t == "logical" || t == "logical1" || t == "boolean") return "boolean";
  if (t == "guid" || t == "uniqueidentifier") return "uuid";
  if (t == "binary" || t == "varbinary" || t == "longbinary" || t == "oleobject" || t == "image" || t == "general")
    return "bytea";
  if (t == "bigint") return "bigint";
  return {};
}

// `sql` with each $n replaced (highest first, so that $1 never cuts $12).
std::string replace_parameters(std::string sql, const std::vector<std::string>& by) {
  for (size_t n = by.size(); n >= 1; --n) {
    const std::string mark = "$" + std::to_string(n);
    for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + by[n - 1].size()))
      sql.replace(at, mark.size(), by[n - 1]);
  }
  return sql;
}

std::string parameter_list(const std::vector<RoutineParameter>& params, const std::vector<std::string>& types) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i)
    out += (i ? ", " : "") + std::string("$") + std::to_string(i + 1) + " " + params[i].name + " (" + types[i] + ")";
  return out;
}

}  // namespace

std::string function_search_path(const std::string& schema, const std::string& text_schema) {
  return quote_ident(schema) + (text_schema.empty() ? std::string() : ", " + quote_ident(text_schema)) + ", public";
}

std::string parameter_type(const RoutineParameter& p, const Database& d, const std::string& text_type) {
  if (!p.access_type.empty()) {
    const std::string t = declared_type(p.access_type, text_type);
    return t.empty() ? text_type : t;
  }
  if (p.form_reference && p.parts.size() == 3) {
    for (const auto& f : d.forms) {
      if (lower(f.name) != lower(p.parts[1])) continue;
      for (const auto& c : f.controls) {
        if (lower(c.name) != lower(p.parts[2])) continue;
        std::string field = c.source;
        if (field.empty() || field.front() == '=') break;  // unbound, or an expression
        if (field.size() > 2 && field.front() == '[' && field.back() == ']') field = field.substr(1, field.size() - 2);
        if (const Column* col = field_column(d, f.record_source, field)) {
          const std::string t = argument_type(*col, text_type);
          if (!t.empty()) return t;
        }
        break;
      }
    }
  }
  return text_type;
}

Step query_step(const Database& d, const std::string& schema, const std::string& text_schema, const Query& q,
                const RoutineTranslation& tr, const NameContext& context) {
  Step s{q.id, q.name, quote_ident(schema) + "." + quote_ident(q.name), "view", {}, {}, {}, {}, {}, {}};
  const std::string type = lower(q.type);
  const bool action = tr.kind == "append" || tr.kind == "update" || tr.kind == "delete" || tr.kind == "maketable" ||
                      type == "append" || type == "update" || type == "delete" || type == "maketable";
  if (action) s.step = "action_query";
  else if (!tr.parameters.empty()) s.step = "function";
  s.routine.statement.access_sql = q.sql;
  if (type == "passthrough") {
    s.reason = "requete directe (pass-through) : SQL du serveur distant, pas du SQL Access";
    return s;
  }
  if (type == "ddl") {
    s.reason = "requete de definition de donnees (CREATE, ALTER, DROP) : la structure est deja traduite par l'essai";
    return s;
  }
  if (!tr.ok) {
    s.reason = tr.reason;
    return s;
  }
  if (q.name.size() > MAX_NAME_BYTES) {
    s.reason = "nom de plus de 63 octets (" + std::to_string(q.name.size()) + ") : PostgreSQL le tronquerait";
    return s;
  }
  if (tr.sql.find(BODY_QUOTE) != std::string::npos) {
    s.reason = std::string("texte contenant ") + BODY_QUOTE + " : non ecrit dans un corps de fonction";
    return s;
  }
  const std::string text_type = text_schema.empty() ? "text" : quote_ident(text_schema) + ".citext";
  std::vector<std::string> types, typed_nulls;
  std::string args, trial_args;
  for (size_t i = 0; i < tr.parameters.size(); ++i) {
    types.push_back(parameter_type(tr.parameters[i], d, text_type));
    typed_nulls.push_back("CAST(NULL AS " + types.back() + ")");
    args += (i ? ", " : "") + types.back();
    trial_args += (i ? ", " : "") + std::string("CAST(") + trial_argument(i + 1) + " AS " + types.back() + ")";
  }
  s.routine.samples = tr.samples;
  s.routine.statement.pg_sql = tr.sql;
  s.routine.statement.parameters = parameter_list(tr.parameters, types);
  s.routine.statement.written_table = tr.target;
  const std::string path = function_search_path(schema, text_schema);

  if (tr.kind == "crosstab" && !tr.pivot_values_sql.empty()) {
    if (!tr.parameters.empty()) {
      s.step = "view";
      s.reason = "analyse croisee avec parametres : colonnes et valeurs connues seulement a l'execution";
      return s;
    }
    // The headings are read from the copied rows when the trial runs.
    s.routine.headings_sql = tr.pivot_values_sql;
    const std::string sql = q.sql, target = s.target;
    s.routine.complete = [sql, target, context](const std::vector<PivotValue>& values) {
      RoutineOptions o;
      o.pivot_values = values;
      const RoutineTranslation r =
          translate_routine(sql, context.names, context.unavailable, context.columns, o, context.types, context.complex);
      QueryTranslation out{r.ok, r.ok ? "CREATE VIEW " + target + " AS\n" + r.sql : std::string(), r.reason, r.domains};
      return out;
    };
    return s;
  }
  if (s.step == "view") {
    s.statements.push_back("CREATE VIEW " + s.target + " AS\n" + tr.sql);
    return s;
  }
  if (s.step == "function") {
    // RETURNS TABLE needs the result's columns and types: the server gives
    // them, from an empty table made of the query (its parameters Null).
    const std::string shape = replace_parameters(tr.sql, typed_nulls);
    const std::string head = "CREATE FUNCTION " + s.target + "(" + args + ") RETURNS TABLE (";
    const std::string tail = ") LANGUAGE sql STABLE SET search_path = " + path + " AS " + quote_literal(tr.sql);
    s.statements.push_back(std::string("DO ") + BODY_QUOTE + " DECLARE cols text; BEGIN\n"
                           "CREATE TEMPORARY TABLE tarnwick_shape AS SELECT * FROM (" + shape + ") AS q LIMIT 0;\n"
                           "SELECT string_agg(format('%I %s', attname, format_type(atttypid, atttypmod)), ', ' ORDER BY attnum) "
                           "INTO cols FROM pg_attribute WHERE attrelid = 'pg_temp.tarnwick_shape'::regclass AND attnum > 0 "
                           "AND NOT attisdropped;\n"
                           "DROP TABLE pg_temp.tarnwick_shape;\n"
                           "EXECUTE " + quote_literal(head) + " || cols || " + quote_literal(tail) + ";\nEND " + BODY_QUOTE);
    s.routine.trial.push_back("SELECT count(*) FROM " + s.target + "(" + trial_args + ")");
    s.routine.trial_label = "appel d'essai";
    return s;
  }
  // An action query: a function that runs it and says how many rows it
  // touched; created, not run (the trial runs it once and rolls it back).
  std::string body = "DECLARE tarnwick_rows bigint;\nBEGIN\n";
  if (tr.kind == "maketable")  // Access replaces the table a make-table query writes
    body += "DROP TABLE IF EXISTS " + quote_ident(tr.target) + ";\n";
  body += tr.sql + ";\nGET DIAGNOSTICS tarnwick_rows = ROW_COUNT;\nRETURN tarnwick_rows;\nEND\n";
  s.statements.push_back("CREATE FUNCTION " + s.target + "(" + args + ") RETURNS bigint LANGUAGE plpgsql SET search_path = " +
                         path + " AS " + BODY_QUOTE + "\n" + body + BODY_QUOTE);
  s.routine.trial.push_back("SELECT " + s.target + "(" + trial_args + ")");
  s.routine.trial_label = "essai annule (ROLLBACK)";
  return s;
}

}  // namespace tarnwick::pgtrial
