#include "tarnwick/pgtrial/query_sql.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/lexer.hpp"
#include "tarnwick/pgtrial/names.hpp"
#include "tarnwick/sql/parser.hpp"
#include "tarnwick/sql/tables.hpp"

namespace tarnwick::pgtrial {

namespace {

namespace as = tarnwick::access_sql;
using as::Expr;
using as::TableExpr;

// Thrown at the first form that is refused; the reason goes unchanged into
// QueryTranslation::reason. It does not derive from std::exception, so other errors such as a
// failed allocation pass through translate_query.
struct Failure {
  std::string reason;
};

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// #m/d/yyyy [h:mm[:ss] [AM|PM]]# or #yyyy-mm-dd [hh:mm[:ss]]#, as Access SQL
// writes them (month first, whatever the locale).
std::string date_literal(const std::string& text) {
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  char rest[16] = {0};
  std::string t = text;
  bool has_time = false;
  const size_t space = t.find(' ');
  std::string date_part = t.substr(0, space), time_part = space == std::string::npos ? "" : t.substr(space + 1);
  char tail = 0;
  if (std::sscanf(date_part.c_str(), "%d/%d/%d%c", &m, &d, &y, &tail) == 3) {
  } else if (std::sscanf(date_part.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) == 3) {
  } else if (std::sscanf(date_part.c_str(), "%d:%d", &hh, &mi) == 2 && space == std::string::npos) {
    throw Failure{"litteral d'heure seule #" + text + "# : pas de forme fidele"};
  } else {
    throw Failure{"litteral de date non reconnu : #" + text + "#"};
  }
  // A two-digit year reads as Access reads it: 00-29 in the 2000s, 30-99
  // in the 1900s (Windows' default window, 1930-2029). Only the m/d/y
  // form: "yy-mm-dd" would be read another way.
  if (y < 100 && date_part.find('/') != std::string::npos && date_part.size() - date_part.rfind('/') - 1 <= 2)
    y += y < 30 ? 2000 : 1900;
  if (y < 100) throw Failure{"annee sur deux chiffres dans #" + text + "# : siecle ambigu"};
  if (m < 1 || m > 12 || d < 1 || d > 31) throw Failure{"litteral de date non valide : #" + text + "#"};
  while (!time_part.empty() && time_part.back() == ' ') time_part.pop_back();
  if (!time_part.empty()) {
    has_time = true;
    int n = std::sscanf(time_part.c_str(), "%d:%d:%d %15s", &hh, &mi, &ss, rest);
    if (n < 3) {
      ss = 0;
      rest[0] = 0;
      n = std::sscanf(time_part.c_str(), "%d:%d %15s", &hh, &mi, rest);
      if (n < 2) throw Failure{"heure non reconnue dans #" + text + "#"};
    }
    const std::string ampm = lower(rest);
    if (ampm == "pm" && hh < 12) hh += 12;
    else if (ampm == "am" && hh == 12) hh = 0;
    else if (!ampm.empty() && ampm != "am" && ampm != "pm") throw Failure{"heure non reconnue dans #" + text + "#"};
    if (hh > 23 || mi > 59 || ss > 59) throw Failure{"heure non valide dans #" + text + "#"};
  }
  const std::string day = std::to_string(y) + "-" + two(m) + "-" + two(d);
  if (!has_time) return "DATE '" + day + "'";
  return "TIMESTAMP '" + day + " " + two(hh) + ":" + two(mi) + ":" + two(ss) + "'";
}

// An Access LIKE pattern (* ? # [..]) as a PostgreSQL LIKE pattern with the
// default escape character.
std::string like_pattern(const std::string& p) {
  // Each source character is handled once, so a % produced from * is not escaped again, while a %
  // that was plain text in Access is. The pattern 100%* becomes 100\%%: a literal percent sign,
  // then anything.
  std::string out;
  for (char c : p) {
    if (c == '*') out += '%';
    else if (c == '?') out += '_';
    else if (c == '%' || c == '_' || c == '\\') out += std::string("\\") + c;
    else if (c == '#') throw Failure{"motif LIKE avec # (un chiffre) : pas d'equivalent LIKE"};
    else if (c == '[') throw Failure{"motif LIKE avec classe de caracteres [..] : pas d'equivalent LIKE"};
    else out += c;
  }
  return quote_literal(out);
}

constexpr const char* CROSSTAB_UNKNOWN_COLUMNS =
    "requete d'analyse croisee (TRANSFORM/PIVOT) : colonnes connues seulement a l'execution";

// The tables of one SELECT's FROM: alias or name (lower-cased) -> table or
// query name as written.
using Scope = std::unordered_map<std::string, std::string>;

void add_scope(const TableExpr& t, Scope& scope) {
  if (t.kind == TableExpr::Kind::Join) {
    add_scope(*t.left, scope);
    add_scope(*t.right, scope);
  } else if (t.kind == TableExpr::Kind::Table) {
    const std::string table = t.name.back().text;
    scope[lower(t.alias.empty() ? table : t.alias)] = table;
  }
}

class Translator {
 public:
  Translator(const std::unordered_map<std::string, std::string>& names,
             const std::unordered_map<std::string, std::string>& unavailable, const TableColumns& columns,
             const ColumnTypes& types, size_t tables_read, const ComplexColumns& complex = {})
      : names_(names), unavailable_(unavailable), complex_(complex), columns_(columns), types_(types),
        tables_read_(tables_read) {}

  // `named`: the output columns are seen (the query itself, a subquery of a
  // FROM), so unnamed expressions get Access's names.
  std::string query(const as::Query& q, bool top_level, const std::vector<std::string>& extra_items = {},
                    std::optional<bool> named = std::nullopt) {
    const bool expr_names = named.value_or(top_level);
    const bool skip_order = std::exchange(skip_order_, false);
    std::optional<std::string> top;
    std::string out;
    for (size_t i = 0; i < q.terms.size(); ++i) {
      if (i) out += q.union_all[i - 1] ? " UNION ALL " : " UNION ";
      const as::Select& s = q.terms[i];
      if (!s.top.empty()) {
        if (!top_level) throw Failure{"mot TOP a cet endroit : forme non traduite"};
        if (q.terms.size() > 1) throw Failure{"TOP dans une requete UNION : pas de forme fidele"};
        if (s.top_percent) throw Failure{"TOP n PERCENT : pas de forme fidele"};
        top = s.top;
      }
      // A UNION's columns are named by its first SELECT.
      out += select(s, i == 0 ? extra_items : std::vector<std::string>{}, expr_names && i == 0);
    }
    if (!q.order_by.empty() && !skip_order) {
      // ORDER BY names the columns of the first term's tables.
      scopes_.push_back(scope_of(q.terms.front()));
      out += " ORDER BY ";
      for (size_t i = 0; i < q.order_by.size(); ++i)
        out += (i ? ", " : "") + expr(*q.order_by[i].expr) + (q.order_by[i].descending ? " DESC" : "");
      scopes_.pop_back();
    }
    if (top) {
      // Access's TOP keeps the rows tied with the last one.
      if (!q.order_by.empty()) out += " FETCH FIRST " + *top + " ROWS WITH TIES";
      else out += " LIMIT " + *top;
    }
    return out;
  }

  // An expression read over the tables of one SELECT (a crosstab's value
  // and pivot, over its SELECT's FROM).
  std::string expr_in(const as::Select& s, const Expr& e) {
    scopes_.push_back(scope_of(s));
    std::string out;
    try {
      out = expr(e);
    } catch (...) {
      scopes_.pop_back();
      throw;
    }
    scopes_.pop_back();
    return out;
  }

  std::string expr(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
      case K::String: return quote_literal(e.text);
      case K::Number: return e.text;
      case K::Date: return date_literal(e.text);
      case K::Null: return "NULL";
      case K::Boolean: return e.text;
      case K::Name: {
        if (params_)
          if (auto p = parameter(e.parts)) return *p;
        forbid_bang(e);
        if (e.parts.size() == 1 && !e.parts[0].bracketed) {
          const std::string w = lower(e.parts[0].text);
          if (w == "yes") return "TRUE";
          if (w == "no") return "FALSE";
        }
        if (e.parts.size() == 1)
          if (auto a = alias_expression(e.parts[0].text)) return *a;
        return column(e.parts);
      }
      case K::Star: return e.parts.empty() ? "*" : qualified(e.parts) + ".*";
      case K::Call: {
        forbid_bang(e);
        if (e.parts.size() > 1)
          throw Failure{"fonction " + e.parts.back().text + " : pas d'equivalent PostgreSQL fidele (fonction Access ou VBA)"};
        if (is_domain_function(e.parts[0].text)) return domain_function(e);
        std::vector<std::string> args;
        for (const auto& a : e.args) args.push_back(expr(*a));
        if (!e.text.empty()) {
          if (args.size() != 1) throw Failure{"fonction " + e.parts[0].text + " DISTINCT : forme non traduite"};
          args[0] = e.text + " " + args[0];
        }
        return function(e.parts[0].text, args);
      }
      // Operands are translated left to right (each in its own statement) so
      // that the reason given is that of the first form met in the text.
      case K::Unary:
        if (e.text == "NOT") return "NOT " + expr(*e.args[0]);
        // A unary + leaves a text as it is; PostgreSQL has none for texts.
        if (e.text == "+" && type_of(*e.args[0]) == Ty::Text) return expr(*e.args[0]);
        return e.text + " " + expr(*e.args[0]);
      case K::Binary: return binary(e);
      case K::Between: {
        std::string out = expr(*e.args[0]);
        out += e.negated ? " NOT BETWEEN " : " BETWEEN ";
        const std::string low = expr(*e.args[1]);
        out += low + " AND ";
        const std::string high = expr(*e.args[2]);
        note_sample(*e.args[0], low, false);
        note_sample(*e.args[0], high, true);
        return out + high;
      }
      case K::InList: {
        std::string out = expr(*e.args[0]) + (e.negated ? " NOT IN (" : " IN (");
        for (size_t i = 1; i < e.args.size(); ++i) out += (i > 1 ? ", " : "") + expr(*e.args[i]);
        return out + ")";
      }
      case K::InQuery: {
        std::string out = expr(*e.args[0]) + (e.negated ? " NOT IN (" : " IN (");
        return out + query(*e.query, false) + ")";
      }
      case K::IsNull: return expr(*e.args[0]) + (e.negated ? " IS NOT NULL" : " IS NULL");
      case K::Exists: return "EXISTS (" + query(*e.query, false) + ")";
      case K::Quantified: return e.text + " (" + query(*e.query, false) + ")";
      case K::Subquery: return "(" + query(*e.query, false) + ")";
      case K::Paren: return "(" + expr(*e.args[0]) + ")";
    }
    return {};
  }

  // Parameters: $n for each declared one and for each form reference met
  // (added to `params` in the order met).
  void take_parameters(std::vector<RoutineParameter>* params) {
    params_ = params;
    for (const auto& p : *params) {
      std::string key;
      for (size_t i = 0; i < p.parts.size(); ++i) key += (i ? "!" : "") + lower(p.parts[i]);
      keys_.push_back(key);
    }
  }
  // The next top-level SELECT: its items replaced, one more GROUP BY
  // expression, no ORDER BY (the query of a crosstab's headings).
  void reshape_next(std::string items, std::string group_by) {
    items_override_ = std::move(items);
    extra_group_ = std::move(group_by);
    skip_order_ = true;
  }
  // The next top-level SELECT may write a table (SELECT ... INTO): its name as stored.
  void allow_into() { into_allowed_ = true; }
  const std::string& into_target() const { return into_target_; }

  // UPDATE T SET ... [WHERE]; Access's joined form (UPDATE A INNER JOIN B
  // ON ... SET A.x = B.y) as UPDATE A SET x = B.y FROM B WHERE on AND where.
  std::string update(const as::Statement& st, std::string& target) {
    std::vector<const TableExpr*> leaves;
    std::vector<const Expr*> ons;
    for (const auto& t : st.tables) inner_tables(*t, leaves, ons, "UPDATE");
    Scope scope;
    for (const auto& t : st.tables) add_scope(*t, scope);
    scopes_.push_back(scope);
    const TableExpr* written = nullptr;
    for (const auto& a : st.set) {
      const TableExpr* leaf = leaf_of_column(*a.target, leaves, "UPDATE");
      if (written && leaf != written) throw Failure{"UPDATE qui modifie plusieurs tables : pas de forme PostgreSQL"};
      written = leaf;
    }
    if (!written) throw Failure{"UPDATE sans SET"};
    if (written->kind != TableExpr::Kind::Table) throw Failure{"UPDATE d'une sous-requete : forme non traduite"};
    target = stored_name(written->name.back().text);
    std::string out = "UPDATE " + table(*written) + " SET ";
    for (size_t i = 0; i < st.set.size(); ++i)
      out += (i ? ", " : "") + own_column(*written, *st.set[i].target) + " = " + expr(*st.set[i].value);
    out += others(leaves, written, " FROM ");
    out += conditions(ons, st.where.get());
    scopes_.pop_back();
    return out;
  }

  // DELETE [T.*] FROM T [WHERE]; over inner joins, DELETE FROM T USING ...
  std::string remove(const as::Statement& st, std::string& target) {
    std::vector<const TableExpr*> leaves;
    std::vector<const Expr*> ons;
    for (const auto& t : st.from) inner_tables(*t, leaves, ons, "DELETE");
    Scope scope;
    for (const auto& t : st.from) add_scope(*t, scope);
    scopes_.push_back(scope);
    const TableExpr* written = nullptr;
    for (const auto& item : st.delete_items) {
      if (item->kind == Expr::Kind::Star && item->parts.empty()) continue;
      const TableExpr* leaf = leaf_of_column(*item, leaves, "DELETE");
      if (written && leaf != written) throw Failure{"DELETE sur plusieurs tables : pas de forme PostgreSQL"};
      written = leaf;
    }
    if (!written) {
      if (leaves.size() != 1) throw Failure{"DELETE * sur une jointure : la table videe n'est pas designee"};
      written = leaves.front();
    }
    if (written->kind != TableExpr::Kind::Table) throw Failure{"DELETE d'une sous-requete : forme non traduite"};
    target = stored_name(written->name.back().text);
    std::string out = "DELETE FROM " + table(*written);
    out += others(leaves, written, " USING ");
    out += conditions(ons, st.where.get());
    scopes_.pop_back();
    return out;
  }

  // A definition on the trial's own tables: DROP TABLE, CREATE TABLE with
  // Access's column types, CREATE [UNIQUE] INDEX on columns, ALTER TABLE
  // ADD/DROP [COLUMN]. `text_type` is the type of the trial's text columns.
  std::string ddl(const as::Statement& st, std::string& target, const std::string& text_type) {
    if (st.ddl_name.empty()) throw Failure{"definition sans nom d'objet"};
    const std::string verb = st.ddl_verb;
    const bool index = verb == "CREATE INDEX" || verb == "CREATE UNIQUE INDEX";
    const std::string named = st.ddl_name.back().text;
    const std::string table_name = index ? (st.ddl_table.empty() ? std::string() : st.ddl_table.back().text) : named;
    if (st.ddl_name.size() > 1 || st.ddl_table.size() > 1)
      throw Failure{"definition sur un objet d'une autre base : hors de l'essai"};
    const bool own = !table_name.empty() && columns_.count(lower(table_name));
    const auto tokens = as::tokenize(st.ddl_body);
    if (!tokens.ok) throw Failure{"definition non lue"};
    const auto& tk = tokens.tokens;
    if (verb == "DROP TABLE") {
      if (!own) throw Failure{"DROP TABLE d'une table qui n'est pas une table de l'essai (" + named + ")"};
      if (tk.size() > 1) throw Failure{"DROP TABLE avec des options (" + st.ddl_body + ") : forme non traduite"};
      target = stored_name(named);
      return "DROP TABLE " + quote_ident(target);
    }
    if (verb == "DROP INDEX")
      throw Failure{"DROP INDEX : l'essai cree les index de la base sans leur nom Access, celui-ci n'existe pas sur le serveur"};
    if (index) {
      if (!own) throw Failure{verb + " sur une table qui n'est pas une table de l'essai (" + table_name + ")"};
      target = stored_name(table_name);
      std::string cols;
      size_t i = 0;
      if (!(tk[i].kind == as::TokenKind::Punct && tk[i].text == "("))
        throw Failure{"index sans liste de colonnes"};
      for (++i; i < tk.size() && tk[i].kind != as::TokenKind::End; ++i) {
        const auto& t = tk[i];
        if (t.kind == as::TokenKind::Punct && t.text == ")") break;
        if (t.kind == as::TokenKind::Punct && t.text == ",") cols += ", ";
        else if (as::is_keyword(t, "ASC") || as::is_keyword(t, "DESC")) cols += " " + upper(t.text);
        else if (t.kind == as::TokenKind::Word || t.kind == as::TokenKind::Name) cols += own_column_name(target, t.text);
        else throw Failure{"colonne d'index non lue (" + t.text + ")"};
      }
      if (i + 1 < tk.size() && tk[i + 1].kind != as::TokenKind::End)
        throw Failure{"options d'index Access (WITH PRIMARY, DISALLOW NULL, IGNORE NULL) : forme non traduite"};
      return std::string(verb == "CREATE UNIQUE INDEX" ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
             quote_ident(named) + " ON " + quote_ident(target) + " (" + cols + ")";
    }
    if (verb == "CREATE TABLE") {
      if (own) throw Failure{"CREATE TABLE d'une table qui existe deja dans l'essai (" + named + ")"};
      target = named;
      if (tk.empty() || !(tk[0].kind == as::TokenKind::Punct && tk[0].text == "("))
        throw Failure{"CREATE TABLE sans liste de colonnes"};
      std::string out = "CREATE TABLE " + quote_ident(named) + " (";
      size_t i = 1;
      bool first = true;
      while (i < tk.size() && !(tk[i].kind == as::TokenKind::Punct && tk[i].text == ")")) {
        if (!first) out += ", ";
        first = false;
        out += column_definition(tk, i, text_type);
        if (i < tk.size() && tk[i].kind == as::TokenKind::Punct && tk[i].text == ",") ++i;
      }
      if (i + 1 < tk.size() && tk[i + 1].kind != as::TokenKind::End) throw Failure{"texte apres la liste de colonnes"};
      return out + ")";
    }
    if (verb == "ALTER TABLE") {
      if (!own) throw Failure{"ALTER TABLE d'une table qui n'est pas une table de l'essai (" + named + ")"};
      target = stored_name(named);
      size_t i = 0;
      const bool add = as::is_keyword(tk[i], "ADD"), drop = as::is_keyword(tk[i], "DROP");
      if (!add && !drop) throw Failure{"ALTER TABLE " + (tk[i].text.empty() ? std::string() : upper(tk[i].text)) +
                                       " : forme non traduite (ADD et DROP de colonne le sont)"};
      ++i;
      if (as::is_keyword(tk[i], "CONSTRAINT")) throw Failure{"ALTER TABLE sur une contrainte : forme non traduite"};
      if (as::is_keyword(tk[i], "COLUMN")) ++i;
      std::string out = "ALTER TABLE " + quote_ident(target) + (add ? " ADD COLUMN " : " DROP COLUMN ");
      if (add) {
        out += column_definition(tk, i, text_type);
      } else {
        if (tk[i].kind != as::TokenKind::Word && tk[i].kind != as::TokenKind::Name) throw Failure{"colonne non lue"};
        out += own_column_name(target, tk[i++].text);
      }
      if (i < tk.size() && tk[i].kind != as::TokenKind::End) throw Failure{"ALTER TABLE sur plusieurs colonnes : forme non traduite"};
      return out;
    }
    throw Failure{verb + " : forme non traduite"};
  }

  // A column's spelling in a table of the trial (Access names are
  // case-insensitive), quoted.
  std::string own_column_name(const std::string& table, const std::string& col) const {
    if (auto u = unavailable_.find(lower(col)); u != unavailable_.end())
      throw Failure{"colonne " + col + " laissee de cote dans PostgreSQL (" + u->second + ")"};
    const auto stored = column_of(table, col);
    if (!stored) throw Failure{"colonne " + col + " absente de la table " + table};
    return quote_ident(*stored);
  }

  // name TYPE [(size[, scale])] [NOT NULL] [PRIMARY KEY | UNIQUE], from
  // tk[i]; i is left on the comma or the closing parenthesis after it.
  static std::string column_definition(const std::vector<as::Token>& tk, size_t& i, const std::string& text_type) {
    auto punct = [&](const char* p) { return i < tk.size() && tk[i].kind == as::TokenKind::Punct && tk[i].text == p; };
    if (i >= tk.size() || (tk[i].kind != as::TokenKind::Word && tk[i].kind != as::TokenKind::Name))
      throw Failure{"colonne non lue dans la definition"};
    const std::string col = tk[i++].text;
    if (as::is_keyword(tk[i - 1], "CONSTRAINT") || as::is_keyword(tk[i - 1], "PRIMARY"))
      throw Failure{"contrainte de table dans la definition : forme non traduite"};
    if (i >= tk.size() || tk[i].kind != as::TokenKind::Word) throw Failure{"type de la colonne " + col + " non lu"};
    const std::string type = upper(tk[i++].text);
    std::vector<long long> size;
    if (punct("(")) {
      for (++i; i < tk.size() && !punct(")"); ++i) {
        if (punct(",")) continue;
        if (tk[i].kind != as::TokenKind::Number) throw Failure{"taille de la colonne " + col + " non lue"};
        try {
          size.push_back(std::stoll(tk[i].text));
        } catch (const std::exception&) {
          throw Failure{"taille de la colonne " + col + " non lue"};
        }
      }
      if (!punct(")")) throw Failure{"taille de la colonne " + col + " non lue"};
      ++i;
    }
    std::string pg;
    auto is = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        if (type == n) return true;
      return false;
    };
    if (is({"COUNTER", "AUTOINCREMENT"})) pg = "integer GENERATED BY DEFAULT AS IDENTITY";
    else if (is({"TEXT", "VARCHAR", "CHAR", "CHARACTER", "STRING", "ALPHANUMERIC", "NVARCHAR", "NCHAR"}))
      pg = text_type;  // Access's text compares without case; its size is a limit, not a type
    else if (is({"MEMO", "LONGTEXT", "LONGCHAR", "NOTE", "NTEXT"})) pg = text_type;
    else if (is({"LONG", "INT", "INTEGER", "INTEGER4"})) pg = "integer";
    else if (is({"SHORT", "SMALLINT", "INTEGER2", "BYTE", "TINYINT", "INTEGER1"})) pg = "smallint";
    else if (is({"DOUBLE", "FLOAT", "FLOAT8", "NUMBER", "IEEEDOUBLE"})) pg = "double precision";
    else if (is({"SINGLE", "REAL", "FLOAT4", "IEEESINGLE"})) pg = "real";
    else if (is({"CURRENCY", "MONEY"})) pg = "numeric(19,4)";
    else if (is({"DATETIME", "DATE", "TIME", "TIMESTAMP"})) pg = "timestamp(0) without time zone";
    else if (is({"BIT", "YESNO", "LOGICAL", "LOGICAL1", "BOOLEAN"})) pg = "boolean NOT NULL DEFAULT false";
    else if (is({"GUID", "UNIQUEIDENTIFIER"})) pg = "uuid";
    else if (is({"DECIMAL", "NUMERIC", "DEC"})) {
      pg = "numeric";
      if (!size.empty() && size[0] >= 1 && size[0] <= 28)
        pg += "(" + std::to_string(size[0]) + (size.size() > 1 ? "," + std::to_string(size[1]) : std::string()) + ")";
    } else if (is({"BINARY", "VARBINARY", "LONGBINARY", "OLEOBJECT", "GENERAL", "IMAGE"})) pg = "bytea";
    else throw Failure{"type " + type + " de la colonne " + col + " : pas de correspondance"};
    std::string out = quote_ident(col) + " " + pg;
    while (i < tk.size() && !punct(",") && !punct(")") && tk[i].kind != as::TokenKind::End) {
      if (as::is_keyword(tk[i], "NOT") && i + 1 < tk.size() && as::is_keyword(tk[i + 1], "NULL")) {
        if (pg.find("NOT NULL") == std::string::npos) out += " NOT NULL";
        i += 2;
      } else if (as::is_keyword(tk[i], "NULL")) {
        ++i;
      } else if (as::is_keyword(tk[i], "PRIMARY") && i + 1 < tk.size() && as::is_keyword(tk[i + 1], "KEY")) {
        out += " PRIMARY KEY";
        i += 2;
      } else if (as::is_keyword(tk[i], "UNIQUE")) {
        out += " UNIQUE";
        ++i;
      } else if (as::is_keyword(tk[i], "CONSTRAINT") && i + 1 < tk.size() &&
                 (tk[i + 1].kind == as::TokenKind::Word || tk[i + 1].kind == as::TokenKind::Name)) {
        i += 2;  // the constraint's own name: PostgreSQL names it
      } else {
        throw Failure{"clause " + tk[i].text + " de la colonne " + col + " : forme non traduite"};
      }
    }
    return out;
  }

  // INSERT INTO T [(columns)] SELECT ... | VALUES (...): columns in T's
  // spelling; without a list, Access pairs the SELECT's columns by name.
  std::string insert(const as::Statement& st, std::string& target) {
    if (!st.target_database.empty())
      throw Failure{"ajout dans une table d'une autre base (IN '" + st.target_database + "') : hors de l'essai"};
    if (st.target.empty()) throw Failure{"INSERT sans table"};
    const std::string t = st.target.back().text;
    target = stored_name(t);
    std::vector<std::string> cols;
    for (const auto& c : st.columns) cols.push_back(c.back().text);
    if (cols.empty() && st.query) {
      for (const auto& item : st.query->terms.front().items) {
        if (!item.alias.empty()) cols.push_back(item.alias);
        else if (item.expr->kind == Expr::Kind::Name) cols.push_back(item.expr->parts.back().text);
        else throw Failure{"INSERT ... SELECT sans liste de colonnes : Access apparie les colonnes par leur nom, non lisible ici"};
      }
    }
    std::string out = "INSERT INTO " + name(t);
    if (!cols.empty()) {
      out += " (";
      for (size_t i = 0; i < cols.size(); ++i) {
        name(cols[i]);  // an unavailable column is refused
        const auto c = column_of(t, cols[i]);
        out += (i ? ", " : "") + quote_ident(c ? *c : cols[i]);
      }
      out += ")";
    }
    if (st.query) return out + " " + query(*st.query, true);
    out += " VALUES (";
    for (size_t i = 0; i < st.values.size(); ++i) out += (i ? ", " : "") + expr(*st.values[i]);
    return out + ")";
  }

 // Per parameter ($1 first), a SELECT of one value of the column it is
  // compared with, else empty.
  const std::vector<std::string>& samples() const { return samples_; }

 private:
  // The select list's aliases while its items are translated, at the
  // level of scopes_ they belong to.
  class AliasScope {
   public:
    AliasScope(Translator& t, const std::unordered_map<std::string, const Expr*>& aliases)
        : t_(t), saved_(t.aliases_), saved_level_(t.alias_level_), saved_expanding_(t.expanding_) {
      t.aliases_ = &aliases;
      t.alias_level_ = t.scopes_.size();
    }
    // The item being translated: its own alias names a column (Access
    // would call it circular), never itself.
    void item(const std::string& alias) { t_.expanding_ = {lower(alias)}; }
    void end() {
      t_.expanding_ = saved_expanding_;
      t_.aliases_ = saved_;
      t_.alias_level_ = saved_level_;
      ended_ = true;
    }
    ~AliasScope() {
      if (!ended_) end();
    }

   private:
    Translator& t_;
    const std::unordered_map<std::string, const Expr*>* saved_;
    size_t saved_level_;
    std::unordered_set<std::string> saved_expanding_;
    bool ended_ = false;
  };

  // A bare name that is an alias of the select list being translated and
  // not a column of its tables: the alias's expression, in parentheses.
  std::optional<std::string> alias_expression(const std::string& n) {
    if (!aliases_ || scopes_.size() != alias_level_) return std::nullopt;
    const auto a = aliases_->find(lower(n));
    if (a == aliases_->end()) return std::nullopt;
    for (const auto& [key, table] : scopes_.back())
      if (column_of(table, n)) return std::nullopt;
    if (!expanding_.insert(a->first).second) return std::nullopt;
    std::string out;
    try {
      out = "(" + expr(*a->second) + ")";
    } catch (...) {
      expanding_.erase(a->first);
      throw;
    }
    expanding_.erase(a->first);
    return out;
  }

  static bool is_domain_function(const std::string& n) {
    static const std::unordered_set<std::string> domain = {"dlookup", "dcount", "dsum", "davg",
                                                           "dmin",    "dmax",   "dfirst", "dlast"};
    return domain.count(lower(n)) > 0;
  }

  // DLookUp("expr", "domain"[, "criteria"]) and the domain aggregates, when
  // every argument is a literal text: the SELECT they stand for, read and
  // translated as a scalar subquery. DCount counts the non-Null values (0
  // without rows), the others give Null without rows; DLookUp, DFirst and
  // DLast take the rows of a table in the order the copy wrote them (the
  // reader's, that of the Access file).
  std::string domain_function(const Expr& e) {
    const std::string& fname = e.parts[0].text;
    const std::string f = lower(fname);
    if (e.args.size() < 2 || e.args.size() > 3)
      throw Failure{"fonction " + fname + " avec " + std::to_string(e.args.size()) + " arguments : forme non traduite"};
    auto literal = [&](size_t i, const char* what) {
      const Expr& a = *e.args[i];
      if (a.kind != Expr::Kind::String)
        throw Failure{"fonction " + fname + " dont " + what +
                      " n'est pas un texte litteral (calcule a l'execution) : pas de sous-requete fidele"};
      return a.text;
    };
    const std::string value = literal(0, "l'expression");
    std::string domain = literal(1, "le domaine");
    const std::string criteria = e.args.size() == 3 ? literal(2, "le critere") : "";
    while (!domain.empty() && domain.back() == ' ') domain.pop_back();
    while (!domain.empty() && domain.front() == ' ') domain.erase(0, 1);
    if (domain.empty()) throw Failure{"fonction " + fname + " sans domaine"};
    const bool bracketed = domain.front() == '[' && domain.back() == ']';
    const std::string table = bracketed ? domain.substr(1, domain.size() - 2) : domain;
    static const std::unordered_map<std::string, std::string> aggregate = {
        {"dcount", "Count"}, {"dsum", "Sum"}, {"davg", "Avg"}, {"dmin", "Min"}, {"dmax", "Max"}};
    const auto agg = aggregate.find(f);
    const std::string item = agg == aggregate.end() ? value : agg->second + "(" + value + ")";
    const std::string access = "SELECT " + item + " FROM [" + table + "]" + (criteria.empty() ? "" : " WHERE " + criteria);
    const as::ParseResult parsed = as::parse(access);
    if (!parsed.ok || parsed.statement.kind != as::Statement::Kind::Select || !parsed.statement.parameters.empty() ||
        parsed.statement.query->terms.size() != 1 || parsed.statement.query->terms[0].items.size() != 1 ||
        parsed.statement.query->terms[0].from.size() != 1)
      throw Failure{"fonction " + fname + " dont l'expression ou le critere ne se lit pas : " +
                    (parsed.ok ? std::string("forme inattendue") : as::describe(parsed.error, access))};
    domains_.push_back(table);
    std::string out = "(" + query(*parsed.statement.query, false);
    if (agg == aggregate.end()) {
      const bool is_table = columns_.count(lower(table)) > 0;
      if (f == "dlast" && !is_table)
        throw Failure{"fonction DLast sur " + table + ", qui n'est pas une table de la base : ordre des lignes inconnu"};
      if (is_table) out += f == "dlast" ? " ORDER BY ctid DESC" : " ORDER BY ctid";
      out += " LIMIT 1";
    }
    return out + ")";
  }

  // A parameter compared with a column: the column's lowest (or highest)
  // value is its sample, so that a trial call finds rows.
  void note_sample(const Expr& column_expr, std::string parameter_sql, bool highest) {
    const Expr* inner = &column_expr;
    while (inner->kind == Expr::Kind::Paren && !inner->args.empty()) inner = inner->args[0].get();
    const Expr& column_side = *inner;
    while (parameter_sql.size() > 2 && parameter_sql.front() == '(' && parameter_sql.back() == ')')
      parameter_sql = parameter_sql.substr(1, parameter_sql.size() - 2);
    if (!params_ || parameter_sql.size() < 2 || parameter_sql[0] != '$' ||
        parameter_sql.find_first_not_of("0123456789", 1) != std::string::npos)
      return;
    const size_t n = std::stoul(parameter_sql.substr(1));
    if (n == 0 || n > keys_.size()) return;
    if (samples_.size() < keys_.size()) samples_.resize(keys_.size());
    if (!samples_[n - 1].empty() || column_side.kind != Expr::Kind::Name || column_side.parts.size() > 2) return;
    for (const auto& p : column_side.parts)
      if (lower(p.text).rfind("@", 0) == 0) return;
    std::string table;
    const std::string col = column_side.parts.back().text;
    if (column_side.parts.size() == 2) {
      table = column_side.parts[0].text;
      for (auto sc = scopes_.rbegin(); sc != scopes_.rend(); ++sc)
        if (auto it = sc->find(lower(table)); it != sc->end()) {
          table = it->second;
          break;
        }
    } else if (!scopes_.empty()) {
      for (const auto& [key, t] : scopes_.back())
        if (column_of(t, col) || scopes_.back().size() == 1) {
          if (!table.empty() && table != t) return;  // the column of two tables
          table = t;
        }
    }
    if (table.empty()) return;
    // A column of a table in its table's spelling; of a query (a view), as the project stores the name.
    const auto own = column_of(table, col);
    if (!own && (column_side.parts.size() != 2 || !names_.count(lower(table)))) return;
    const std::string c = quote_ident(own ? *own : stored_name(col));
    samples_[n - 1] = "SELECT " + c + " FROM " + quote_ident(stored_name(table)) + " WHERE " + c +
                      " IS NOT NULL ORDER BY 1" + (highest ? " DESC" : "") + " LIMIT 1";
  }

  // A name as the project stores it (a table, query or column), unquoted.
  std::string stored_name(const std::string& n) const {
    auto it = names_.find(lower(n));
    return it == names_.end() ? n : it->second;
  }

  static void inner_tables(const TableExpr& t, std::vector<const TableExpr*>& leaves, std::vector<const Expr*>& ons,
                           const char* verb) {
    if (t.kind != TableExpr::Kind::Join) {
      leaves.push_back(&t);
      return;
    }
    if (t.join != "INNER")
      throw Failure{std::string(verb) + " sur une jointure " + t.join + " : pas de forme PostgreSQL fidele"};
    inner_tables(*t.left, leaves, ons, verb);
    inner_tables(*t.right, leaves, ons, verb);
    ons.push_back(t.on.get());
  }

  static std::string key_of(const TableExpr& t) {
    return lower(t.alias.empty() && !t.name.empty() ? t.name.back().text : t.alias);
  }

  // The table of `leaves` a column (T.C, T.*, or a bare C) belongs to.
  const TableExpr* leaf_of_column(const Expr& c, const std::vector<const TableExpr*>& leaves, const char* verb) const {
    if (c.kind != Expr::Kind::Name && c.kind != Expr::Kind::Star)
      throw Failure{std::string(verb) + " d'une expression qui n'est pas une colonne"};
    if (c.parts.size() >= 2 || (c.kind == Expr::Kind::Star && c.parts.size() == 1)) {
      const std::string q = lower(c.parts[c.kind == Expr::Kind::Star ? c.parts.size() - 1 : c.parts.size() - 2].text);
      for (const auto* l : leaves)
        if (key_of(*l) == q) return l;
      throw Failure{std::string(verb) + " d'une colonne de " + c.parts.front().text + ", table absente de la requete"};
    }
    const TableExpr* found = nullptr;
    for (const auto* l : leaves)
      if (l->kind == TableExpr::Kind::Table && column_of(l->name.back().text, c.parts.back().text)) {
        if (found) throw Failure{std::string(verb) + " : colonne " + c.parts.back().text + " de plusieurs tables"};
        found = l;
      }
    if (!found && leaves.size() == 1) found = leaves.front();
    if (!found) throw Failure{std::string(verb) + " : table de la colonne " + c.parts.back().text + " inconnue"};
    return found;
  }

  // A SET target: the column alone, in its table's spelling.
  std::string own_column(const TableExpr& t, const Expr& c) const {
    const std::string col = c.parts.back().text;
    name(col);
    const auto stored = t.kind == TableExpr::Kind::Table ? column_of(t.name.back().text, col) : std::nullopt;
    return quote_ident(stored ? *stored : col);
  }

  std::string others(const std::vector<const TableExpr*>& leaves, const TableExpr* written, const char* keyword) {
    std::string out;
    for (const auto* l : leaves)
      if (l != written) out += (out.empty() ? keyword : ", ") + table(*l);
    return out;
  }

  std::string conditions(const std::vector<const Expr*>& ons, const Expr* where) {
    std::vector<std::string> all;
    for (const auto* on : ons) all.push_back("(" + expr(*on) + ")");
    if (where) all.push_back(ons.empty() ? expr(*where) : "(" + expr(*where) + ")");
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) out += (i ? " AND " : " WHERE ") + all[i];
    return out;
  }

  // A parameter's number ($n), a form reference (Forms!F!C, Reports!R!C)
  // becoming one; a table's column written T!C read as T.C.
  std::optional<std::string> parameter(const std::vector<as::NamePart>& parts) {
    std::string key;
    bool bang = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      key += (i ? "!" : "") + lower(parts[i].text);
      bang = bang || parts[i].separator == '!';
    }
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key) return "$" + std::to_string(i + 1);
    if (!bang) return std::nullopt;
    const std::string head = lower(parts.front().text);
    if ((head == "forms" || head == "reports") && parts.size() >= 3) {
      RoutineParameter p;
      for (size_t i = 0; i < parts.size(); ++i) {
        p.name += (i ? "!" : "") + parts[i].text;
        p.parts.push_back(parts[i].text);
      }
      p.form_reference = true;
      params_->push_back(std::move(p));
      keys_.push_back(key);
      return "$" + std::to_string(keys_.size());
    }
    if (parts.size() == 2 && parts[1].separator == '!')
      for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
        if (s->count(lower(parts[0].text))) {
          auto dotted = parts;
          dotted[1].separator = '.';
          return column(dotted);
        }
    return std::nullopt;
  }

  static void forbid_bang(const Expr& e) {
    for (const auto& p : e.parts)
      if (p.separator == '!') throw Failure{"reference a un formulaire ou a un objet Access (!) : parametre hors de la base"};
  }

  Scope scope_of(const as::Select& s) const {
    Scope scope;
    for (const auto& t : s.from) add_scope(*t, scope);
    return scope;
  }

  // A table, query or column name in the case the project stores.
  std::string name(const std::string& n) const {
    if (auto u = unavailable_.find(lower(n)); u != unavailable_.end())
      throw Failure{"colonne " + n + " laissee de cote dans PostgreSQL (" + u->second + ")"};
    auto it = names_.find(lower(n));
    return quote_ident(it == names_.end() ? n : it->second);
  }

  std::string qualified(const std::vector<as::NamePart>& parts) const {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + name(parts[i].text);
    return out;
  }

  // The stored spelling of a column of one table, if the project knows it.
  std::optional<std::string> column_of(const std::string& table, const std::string& col) const {
    auto t = columns_.find(lower(table));
    if (t == columns_.end()) return std::nullopt;
    auto c = t->second.find(lower(col));
    if (c == t->second.end()) return std::nullopt;
    return c->second;
  }

  // T.C.Value, T.C.FileName..., C.Value or a bare T.C / C naming a
  // multi-valued or attachment column of a table of the FROM lists in scope.
  std::optional<std::string> complex_column(const std::vector<as::NamePart>& parts) {
    if (complex_.empty() || parts.empty() || parts.size() > 3) return std::nullopt;
    for (const auto& p : parts)
      if (p.separator == '!') return std::nullopt;
    // (level, key, table) of the table holding the column named parts[at].
    struct Found {
      size_t level;
      std::string key, table;
      const ComplexColumn* col;
    };
    auto holder = [&](size_t at) -> std::optional<Found> {
      const std::string col = lower(parts[at].text);
      for (size_t l = scopes_.size(); l-- > 0;) {
        if (at == 1) {
          auto it = scopes_[l].find(lower(parts[0].text));
          if (it == scopes_[l].end()) continue;
          auto t = complex_.find(lower(it->second));
          if (t == complex_.end() || !t->second.count(col)) return std::nullopt;
          return Found{l, it->first, it->second, &t->second.at(col)};
        }
        std::optional<Found> only;
        for (const auto& [key, table] : scopes_[l]) {
          if (column_of(table, parts[0].text) && !(complex_.count(lower(table)) && complex_.at(lower(table)).count(col)))
            return std::nullopt;  // a plain column of that name comes first
          auto t = complex_.find(lower(table));
          if (t == complex_.end() || !t->second.count(col)) continue;
          if (only) return std::nullopt;  // two tables hold it: Access would ask which
          only = Found{l, key, table, &t->second.at(col)};
        }
        if (only) return only;
        if (!scopes_[l].empty()) return std::nullopt;
      }
      return std::nullopt;
    };
    // Which part names the column: T.C[.Sub] when T is in scope, else C[.Sub].
    std::optional<Found> f;
    size_t at = 0;
    if (parts.size() >= 2 && (f = holder(1))) at = 1;
    else if (parts.size() <= 2 && (f = holder(0))) at = 0;
    if (!f) return std::nullopt;
    const std::string col_name = *column_of(f->table, parts[at].text);
    const bool sub = at + 1 < parts.size();
    if (std::find(select_levels_.begin(), select_levels_.end(), f->level) == select_levels_.end())
      throw Failure{"colonne " + col_name + " (valeurs multiples ou piece jointe) hors d'une requete SELECT : forme non traduite"};
    const std::string alias = quote_ident(f->key + "." + lower(col_name));
    auto part_name = [&](const std::string& p) -> std::string {
      const std::string l = lower(p);
      if (!f->col->attachment) {
        if (l == "value") return "Value";
      } else {
        if (l == "filename") return "FileName";
        if (l == "filetype") return "FileType";
        if (l == "filedata") return "FileData";
        if (l == "fileurl" || l == "filetimestamp" || l == "fileflags")
          throw Failure{"partie " + p + " de la piece jointe " + col_name + " non copiee par l'essai"};
      }
      throw Failure{"partie " + p + " de la colonne " + col_name + " inconnue"};
    };
    if (sub) {
      const std::string part = part_name(parts[at + 1].text);
      auto& cols = joined_[{f->level, f->key}];
      if (std::find(cols.begin(), cols.end(), lower(col_name)) == cols.end()) cols.push_back(lower(col_name));
      if (in_items_ && scopes_.size() - 1 == f->level) complex_item_name_ = col_name + "." + part;
      return alias + "." + quote_ident(part);
    }
    // The bare column: its values joined by "; " (Access's display), in the
    // order of the values; an attachment shows its files' names.
    if (!in_items_ || scopes_.size() - 1 != f->level)
      throw Failure{"colonne " + col_name + " (valeurs multiples ou piece jointe) hors de la liste du SELECT : "
                    "comparaison de ses valeurs non traduite (utiliser " + col_name + ".Value)"};
    const std::string v = quote_ident(f->col->attachment ? "FileName" : "Value");
    std::string where;
    if (parts.size() == 1 && f->key != lower(f->table))
      throw Failure{"colonne " + col_name + " (valeurs multiples) d'une table nommee par un alias, sans le nom de l'alias : "
                    "forme non traduite"};
    const std::string ref = parts.size() == 2 ? name(parts[0].text) : quote_ident(stored_name(f->table));
    for (size_t i = 0; i < f->col->keys.size(); ++i)
      where += (i ? " AND " : "") + std::string("v.") + quote_ident(f->col->keys[i]) + " = " + ref + "." +
               quote_ident(f->col->keys[i]);
    complex_item_name_ = col_name;
    return "(SELECT string_agg(CAST(v." + v + " AS text), '; ' ORDER BY v." + v + ") FROM " + quote_ident(f->col->table) +
           " AS v WHERE " + where + ")";
  }

  // The marks of the FROM leaves of `level` in `out` made the leaves, each
  // with the LEFT JOINs of the multi-valued and attachment columns read.
  void place_joins(size_t level, std::string& out) {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const Leaf& l = leaves_[i];
      if (l.level != level) continue;
      const std::string mark = std::string("\x03") + std::to_string(i) + "\x04";
      const size_t at = out.find(mark);
      if (at == std::string::npos) continue;
      std::string text = l.text;
      auto j = joined_.find({level, l.key});
      if (j != joined_.end() && !j->second.empty()) {
        text = "(" + text;
        for (const auto& c : j->second) {
          const ComplexColumn& cc = complex_.at(lower(l.table)).at(c);
          const std::string alias = quote_ident(l.key + "." + c);
          text += " LEFT JOIN " + quote_ident(cc.table) + " AS " + alias + " ON ";
          for (size_t k = 0; k < cc.keys.size(); ++k)
            text += (k ? " AND " : "") + alias + "." + quote_ident(cc.keys[k]) + " = " + quote_ident(l.ref) + "." +
                    quote_ident(cc.keys[k]);
        }
        text += ")";
      }
      out.replace(at, mark.size(), text);
    }
    for (auto it = joined_.begin(); it != joined_.end();)
      it = it->first.first == level ? joined_.erase(it) : std::next(it);
    leaves_.erase(std::remove_if(leaves_.begin(), leaves_.end(), [&](const Leaf& l) { return l.level == level; }),
                  leaves_.end());
  }

  // A column reference: T.C takes C's spelling from T's own columns (T an
  // alias or a name of the FROM list in scope), a bare C from the single
  // table of its FROM; otherwise the spelling the project stores for that name.
  std::string column(const std::vector<as::NamePart>& parts) {
    if (auto c = complex_column(parts)) return *c;
    if (parts.size() == 2) {
      const std::string& q = parts[0].text;
      std::string table = q;
      for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
        if (auto it = s->find(lower(q)); it != s->end()) {
          table = it->second;
          break;
        }
      if (auto c = column_of(table, parts[1].text)) {
        name(parts[1].text);  // an unavailable column is still refused
        return name(q) + "." + quote_ident(*c);
      }
    }
    if (parts.size() == 1 && !scopes_.empty() && scopes_.back().size() == 1)
      if (auto c = column_of(scopes_.back().begin()->second, parts[0].text)) {
        name(parts[0].text);
        return quote_ident(*c);
      }
    return qualified(parts);
  }

  std::string table(const TableExpr& t) {
    switch (t.kind) {
      case TableExpr::Kind::Table: {
        if (!t.in_database.empty()) throw Failure{"table d'une autre base (IN '" + t.in_database + "') : pas une vue"};
        std::string out = qualified(t.name);
        if (!t.alias.empty()) out += " AS " + quote_ident(t.alias);
        const std::string table_name = t.name.back().text;
        if (t.name.size() == 1 && complex_.count(lower(table_name)) && !select_levels_.empty() &&
            select_levels_.back() == scopes_.size() - 1) {
          leaves_.push_back({scopes_.size() - 1, lower(t.alias.empty() ? table_name : t.alias), out,
                             t.alias.empty() ? stored_name(table_name) : t.alias, table_name});
          return std::string("\x03") + std::to_string(leaves_.size() - 1) + "\x04";
        }
        return out;
      }
      case TableExpr::Kind::Subquery: {
        std::string out = "(" + query(*t.query, false, {}, true) + ")";
        if (!t.alias.empty()) out += " AS " + quote_ident(t.alias);
        return out;
      }
      case TableExpr::Kind::Join: {
        auto side = [&](const TableExpr& s) { return s.kind == TableExpr::Kind::Join ? "(" + table(s) + ")" : table(s); };
        std::string out = side(*t.left) + " " + t.join + " JOIN ";
        out += side(*t.right) + " ON ";
        return out + expr(*t.on);
      }
    }
    return {};
  }

  std::string select(const as::Select& s, const std::vector<std::string>& extra_items, bool expr_names) {
    const std::optional<std::string> items_override = std::exchange(items_override_, std::nullopt);
    const std::string extra_group = std::exchange(extra_group_, std::string());
    const bool into_allowed = std::exchange(into_allowed_, false);
    if (s.into && !into_allowed) throw Failure{"requete creation de table (SELECT INTO) : pas une vue"};
    if (s.into) {
      if (!s.into->in_database.empty())
        throw Failure{"creation de table dans une autre base (IN '" + s.into->in_database + "') : hors de l'essai"};
      into_target_ = s.into->name.empty() ? std::string() : stored_name(s.into->name.back().text);
    }
    if (!s.from_database.empty()) throw Failure{"table d'une autre base (IN '" + s.from_database + "') : pas une vue"};
    std::string out = "SELECT ";
    if (s.quantifier == "DISTINCTROW") {
      // One table, or grouped rows: DISTINCTROW changes nothing.
      if (s.group_by.empty() && tables_read_ != 1)
        throw Failure{"DISTINCTROW sur plusieurs tables sans regroupement : pas de forme fidele"};
    } else if (!s.quantifier.empty()) {
      out += s.quantifier + " ";
    }
    scopes_.push_back(scope_of(s));
    select_levels_.push_back(scopes_.size() - 1);
    const bool outer_items = std::exchange(in_items_, false);  // a subquery's own clauses are not the list
    // Two columns of one name (Customers.CompanyName, Shippers.CompanyName):
    // Access names each output column T.C; PostgreSQL would refuse the view.
    std::map<std::string, int> bare_names;
    auto qualified_column = [](const as::SelectItem& item) {
      return item.alias.empty() && item.expr && item.expr->kind == Expr::Kind::Name && item.expr->parts.size() == 2;
    };
    for (const auto& item : s.items)
      if (qualified_column(item)) ++bare_names[lower(item.expr->parts[1].text)];
    // Access lets an item name another item's alias (SELECT a*2 AS x,
    // x+1 AS y); PostgreSQL does not: the alias is replaced by its
    // expression, unless the name is a column of the FROM tables.
    std::unordered_map<std::string, const Expr*> aliases;
    for (const auto& item : s.items)
      if (!item.alias.empty() && item.expr) aliases.emplace(lower(item.alias), item.expr.get());
    AliasScope alias_scope(*this, aliases);
    // Access names an item with no alias that is not a column Expr1000,
    // Expr1001... in the list's order (a number an alias already holds is
    // passed over); PostgreSQL's own names would collide (two Left(...)).
    int expr_number = 1000;
    auto next_expr_name = [&] {
      std::string n;
      do n = "Expr" + std::to_string(expr_number++);
      while (aliases.count(lower(n)));
      return n;
    };
    if (items_override) out += *items_override;
    for (size_t i = 0; i < s.items.size() && !items_override; ++i) {
      alias_scope.item(s.items[i].alias);
      complex_item_name_.clear();
      const bool was_in_items = std::exchange(in_items_, true);
      out += (i ? ", " : "") + expr(*s.items[i].expr);
      in_items_ = was_in_items;
      if (!s.items[i].alias.empty()) out += " AS " + quote_ident(s.items[i].alias);
      else if (!complex_item_name_.empty() && plain_column(*s.items[i].expr))
        out += " AS " + quote_ident(complex_item_name_);
      else if (qualified_column(s.items[i]) && bare_names[lower(s.items[i].expr->parts[1].text)] > 1)
        out += " AS " + quote_ident(s.items[i].expr->parts[0].text + "." + s.items[i].expr->parts[1].text);
      else if (expr_names && !plain_column(*s.items[i].expr))
        out += " AS " + quote_ident(next_expr_name());
    }
    alias_scope.end();
    for (const auto& item : extra_items)
      if (!items_override) out += ", " + item;
    if (!s.from.empty()) {
      out += " FROM ";
      for (size_t i = 0; i < s.from.size(); ++i) out += (i ? ", " : "") + table(*s.from[i]);
    }
    if (s.where) out += " WHERE " + expr(*s.where);
    if (!s.group_by.empty()) {
      out += " GROUP BY ";
      for (size_t i = 0; i < s.group_by.size(); ++i) out += (i ? ", " : "") + expr(*s.group_by[i]);
    }
    if (!extra_group.empty()) out += (s.group_by.empty() ? " GROUP BY " : ", ") + extra_group;
    if (s.having) out += " HAVING " + expr(*s.having);
    place_joins(scopes_.size() - 1, out);
    in_items_ = outer_items;
    select_levels_.pop_back();
    scopes_.pop_back();
    return out;
  }

  // An & chain as one concat() (Access's & treats Null as an empty string,
  // and so does concat()).
  void concat_operands(const Expr& e, std::vector<std::string>& out) {
    if (e.kind == Expr::Kind::Binary && e.text == "&") {
      concat_operands(*e.args[0], out);
      concat_operands(*e.args[1], out);
      return;
    }
    out.push_back(expr(e));
  }

  std::string binary(const Expr& e) {
    const std::string& op = e.text;
    if (op == "&") {
      std::vector<std::string> parts;
      concat_operands(e, parts);
      std::string c = "concat(";
      for (size_t k = 0; k < parts.size(); ++k) c += (k ? ", " : "") + parts[k];
      return c + ")";
    }
    // \ and Mod round their operands to integers (half to even) first;
    // PostgreSQL's integer / then truncates toward zero and % keeps the
    // dividend's sign, as Access does.
    if (op == "\\" || op == "MOD") {
      const std::string l = whole(*e.args[0]);
      const std::string r = whole(*e.args[1]);
      return "(" + l + (op == "MOD" ? " % " : " / ") + r + ")";
    }
    // Access's / gives a Double whatever its operands (a Decimal's
    // division excepted); PostgreSQL's divides integers into an integer.
    if (op == "/") {
      const std::string l = expr(*e.args[0]);
      const std::string r = expr(*e.args[1]);
      const Ty lt = type_of(*e.args[0]), rt = type_of(*e.args[1]);
      if (lt == Ty::Decimal || rt == Ty::Decimal || lt == Ty::Double || is_division(*e.args[0])) return l + " / " + r;
      return "CAST(" + l + " AS double precision) / " + r;
    }
    // + on texts joins them, Null giving Null (unlike &).
    if (op == "+") text_plus_number(*e.args[0], *e.args[1]);
    if (op == "+" && concatenation(*e.args[0], *e.args[1])) {
      const std::string l = expr(*e.args[0]);
      return "(" + l + " || " + expr(*e.args[1]) + ")";
    }
    if (op == "XOR" || op == "EQV" || op == "IMP" || op == "ALIKE")
      throw Failure{"operateur Access " + op + " : pas de forme fidele"};
    if (op == "LIKE") {
      if (e.args[1]->kind != Expr::Kind::String)
        throw Failure{"motif LIKE qui n'est pas un litteral : jokers Access non traduisibles surement"};
      std::string out = expr(*e.args[0]) + (e.negated ? " NOT LIKE " : " LIKE ");
      return out + like_pattern(e.args[1]->text);
    }
    const std::string left = expr(*e.args[0]);
    const std::string right = expr(*e.args[1]);
    if (op == "=" || op == "<>" || op == "<" || op == "<=" || op == ">" || op == ">=") {
      // column < $n: the highest value gives the most rows; column > $n the lowest.
      note_sample(*e.args[0], right, op == "<" || op == "<=");
      note_sample(*e.args[1], left, op == ">" || op == ">=");
    }
    const std::string out = left + " " + op + " " + right;
    // A Single with a Single or an Integer is worked out in Single by
    // Access (1 - [Discount]); PostgreSQL would widen the integer to a
    // double and keep the double. The double result of two singles' + - *
    // rounded to real is the single one.
    if ((op == "+" || op == "-" || op == "*") &&
        arithmetic(type_of(*e.args[0]), type_of(*e.args[1])) == std::optional<Ty>(Ty::Single) &&
        (type_of(*e.args[0]) != Ty::Single || type_of(*e.args[1]) != Ty::Single))
      return "CAST(" + out + " AS real)";
    return out;
  }

  // An operand of \ or Mod, rounded to an integer as Access rounds it
  // (CLng: half to even, Null kept); an integer as it is, in parentheses
  // when an operator (2 * 3 in a \ 2 * 3: Access binds * more tightly than
  // \ and Mod, PostgreSQL binds / and % as tightly as *).
  std::string whole(const Expr& e) {
    const std::string t = expr(e);
    if (integral(type_of(e))) return e.kind == Expr::Kind::Binary ? "(" + t + ")" : t;
    return "\"tarnwick_access\".clng(" + t + ")";
  }

  // A text that is not a number + a number: Access converts the text to
  // add it, fails, and shows #Error; PostgreSQL would refuse the view.
  void text_plus_number(const Expr& a, const Expr& b) const {
    auto numeric = [](Ty t) {
      return integral(t) || t == Ty::Number || t == Ty::Single || t == Ty::Double || t == Ty::Currency ||
             t == Ty::Decimal;
    };
    for (const auto& [text, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      const Expr* t = text;
      while (t->kind == Expr::Kind::Paren || (t->kind == Expr::Kind::Unary && t->text == "+")) t = t->args[0].get();
      if (t->kind != Expr::Kind::String || !numeric(type_of(*other))) continue;
      char* end = nullptr;
      const std::string v = t->text;
      std::strtod(v.c_str(), &end);
      const bool number = !v.empty() && end && *end == 0 && v.find_first_not_of(" +-.0123456789eE") == std::string::npos;
      if (!number)
        throw Failure{"texte " + quote_literal(v) + " + un nombre : Access ne peut pas les additionner (#Erreur dans la requete)"};
    }
  }

  static bool is_division(const Expr& e) {
    const Expr* x = &e;
    while (x->kind == Expr::Kind::Paren) x = x->args[0].get();
    return x->kind == Expr::Kind::Binary && x->text == "/";
  }

  // A + of two texts, or of a text and an operand of unknown type.
  bool concatenation(const Expr& a, const Expr& b) const {
    const Ty l = type_of(a), r = type_of(b);
    auto open = [](Ty t) { return t == Ty::Text || t == Ty::Unknown || t == Ty::Null; };
    return (l == Ty::Text && open(r)) || (r == Ty::Text && open(l));
  }

  // What an expression's value is, as far as the tables' types and the
  // functions tell (Unknown for a query's column, a parameter...).
  // Integer: Byte, Integer or a literal of their range; Long: a Long or a
  // larger literal; Number: a numeric literal or function whose PostgreSQL
  // type is numeric.
  enum class Ty { Unknown, Null, Text, Integer, Long, Number, Single, Double, Currency, Decimal, Date, Boolean };
  static bool integral(Ty t) { return t == Ty::Integer || t == Ty::Long; }

  // The type of a + - * of two numbers as Access works it out: the wider of
  // the two, a Single with a Long in a Double; nullopt when not known.
  static std::optional<Ty> arithmetic(Ty l, Ty r) {
    if (l == r && l != Ty::Text && l != Ty::Unknown && l != Ty::Null && l != Ty::Boolean) return l;
    auto both = [&](Ty a, Ty b) { return (l == a && r == b) || (l == b && r == a); };
    if (both(Ty::Integer, Ty::Long)) return Ty::Long;
    if (both(Ty::Single, Ty::Integer)) return Ty::Single;
    if (both(Ty::Single, Ty::Long) || both(Ty::Single, Ty::Double) || both(Ty::Integer, Ty::Double) ||
        both(Ty::Long, Ty::Double))
      return Ty::Double;
    return std::nullopt;
  }

  static Ty access_type(const std::string& type) {
    const std::string t = lower(type);
    if (t == "text" || t == "char" || t == "memo") return Ty::Text;
    if (t == "byte" || t == "integer") return Ty::Integer;
    if (t == "long") return Ty::Long;
    if (t == "single") return Ty::Single;
    if (t == "double") return Ty::Double;
    if (t == "currency") return Ty::Currency;
    if (t == "decimal" || t == "numeric") return Ty::Decimal;
    if (t == "datetime" || t == "date") return Ty::Date;
    if (t == "boolean") return Ty::Boolean;
    return Ty::Unknown;
  }

  std::optional<Ty> column_type_in(const std::string& table, const std::string& col) const {
    const auto t = types_.find(lower(table));
    if (t == types_.end()) return std::nullopt;
    const auto c = t->second.find(lower(col));
    if (c == t->second.end()) return std::nullopt;
    return access_type(c->second);
  }

  Ty name_type(const std::vector<as::NamePart>& parts) const {
    if (scopes_.empty()) return Ty::Unknown;
    if (parts.size() == 2) {
      std::string table = parts[0].text;
      for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
        if (auto it = s->find(lower(parts[0].text)); it != s->end()) {
          table = it->second;
          break;
        }
      return column_type_in(table, parts[1].text).value_or(Ty::Unknown);
    }
    if (parts.size() != 1) return Ty::Unknown;
    if (!parts[0].bracketed) {
      const std::string w = lower(parts[0].text);
      if (w == "yes" || w == "no") return Ty::Boolean;
    }
    // A bare name: the column of the one table of the innermost FROM that
    // has it (Access refuses a name two tables share).
    std::optional<Ty> found;
    for (const auto& [key, table] : scopes_.back())
      if (auto t = column_type_in(table, parts[0].text)) {
        if (found && *found != *t) return Ty::Unknown;
        found = t;
      }
    return found.value_or(Ty::Unknown);
  }

  Ty type_of(const Expr& e) const {
    using K = Expr::Kind;
    switch (e.kind) {
      case K::String: return Ty::Text;
      case K::Number: {
        if (e.text.find_first_not_of("0123456789") != std::string::npos || e.text.size() > 9) return Ty::Number;
        return std::stol(e.text) <= 32767 ? Ty::Integer : Ty::Long;
      }
      case K::Date: return Ty::Date;
      case K::Null: return Ty::Null;
      case K::Boolean: return Ty::Boolean;
      case K::Name: return name_type(e.parts);
      case K::Paren: return type_of(*e.args[0]);
      case K::Unary: return e.text == "NOT" ? Ty::Boolean : type_of(*e.args[0]);
      case K::Binary: {
        const std::string& op = e.text;
        if (op == "&") return Ty::Text;
        if (op == "\\" || op == "MOD") {
          const Ty l = type_of(*e.args[0]), r = type_of(*e.args[1]);
          return l == Ty::Integer && r == Ty::Integer ? Ty::Integer : Ty::Long;
        }
        if (op == "/" || op == "^") return Ty::Double;
        if (op == "+" && concatenation(*e.args[0], *e.args[1])) return Ty::Text;
        if (op == "+" || op == "-" || op == "*") return arithmetic(type_of(*e.args[0]), type_of(*e.args[1])).value_or(Ty::Unknown);
        return Ty::Boolean;
      }
      case K::Between: case K::InList: case K::InQuery: case K::IsNull: case K::Exists: case K::Quantified:
        return Ty::Boolean;
      case K::Call: {
        if (e.parts.size() != 1) return Ty::Unknown;
        static const std::unordered_set<std::string> text = {"left", "right", "mid", "ucase", "lcase", "trim",
                                                             "ltrim", "rtrim", "replace", "cstr", "format", "str"};
        static const std::unordered_set<std::string> integer = {"cint", "year", "month", "day", "hour",
                                                                "minute", "second", "weekday", "datepart"};
        static const std::unordered_set<std::string> long_integer = {"len", "instr", "clng", "datediff"};
        const std::string f = lower(e.parts[0].text);
        if (text.count(f)) return Ty::Text;
        if (integer.count(f)) return Ty::Integer;
        if (long_integer.count(f)) return Ty::Long;
        if (f == "cdbl") return Ty::Double;
        if (f == "val" || f == "abs" || f == "int" || f == "fix" || f == "round") return Ty::Number;
        if (f == "ccur") return Ty::Currency;
        if ((f == "nz" || f == "iif") && e.args.size() >= 2) {
          const Ty a = type_of(*e.args[e.args.size() - 2]), b = type_of(*e.args.back());
          return a == b ? a : Ty::Unknown;
        }
        return Ty::Unknown;
      }
      default: return Ty::Unknown;
    }
  }

  // An item Access names after its column: a column, T.C, T.*.
  static bool plain_column(const Expr& e) {
    if (e.kind == Expr::Kind::Star) return true;
    if (e.kind != Expr::Kind::Name) return false;
    if (e.parts.size() == 1 && !e.parts[0].bracketed) {
      const std::string w = lower(e.parts[0].text);
      if (w == "yes" || w == "no") return false;
    }
    return true;
  }

  std::string function(const std::string& fname, const std::vector<std::string>& args) {
    const std::string f = lower(fname);
    auto need = [&](size_t lo, size_t hi) {
      if (args.size() < lo || args.size() > hi)
        throw Failure{"fonction " + fname + " avec " + std::to_string(args.size()) + " arguments : forme non traduite"};
    };
    auto join = [&](const std::string& pg) {
      std::string s = pg + "(";
      for (size_t k = 0; k < args.size(); ++k) s += (k ? ", " : "") + args[k];
      return s + ")";
    };
    if (f == "iif") {
      need(3, 3);
      return "(CASE WHEN " + args[0] + " THEN " + args[1] + " ELSE " + args[2] + " END)";
    }
    if (f == "nz") {
      if (args.size() == 1)
        throw Failure{"Nz sans valeur de remplacement : la valeur depend du type, pas de forme fidele"};
      need(2, 2);
      return join("COALESCE");
    }
    if (f == "len") { need(1, 1); return join("length"); }
    if (f == "mid") { need(2, 3); return join("substr"); }
    // Functions of the compatibility schema the trial creates (compat.cpp),
    // where PostgreSQL's own differ from Access's on Null or edge values.
    auto compat = [&](const std::string& pg) { return join("\"tarnwick_access\"." + pg); };
    if (f == "left") { need(2, 2); return compat("vba_left"); }
    if (f == "right") { need(2, 2); return compat("vba_right"); }
    if (f == "instr") { need(2, 4); return compat("instr"); }
    if (f == "replace") { need(3, 6); return compat("vba_replace"); }
    if (f == "strcomp") { need(2, 3); return compat("strcomp"); }
    if (f == "val") { need(1, 1); return compat("val"); }
    if (f == "str") { need(1, 1); return compat("str"); }
    if (f == "int") { need(1, 1); return compat("\"int\""); }
    if (f == "fix") { need(1, 1); return compat("fix"); }
    if (f == "round") { need(1, 2); return compat("vba_round"); }
    if (f == "cstr" || f == "cdbl" || f == "cbool" || f == "cdate") { need(1, 1); return compat(f); }
    if (f == "cvdate") { need(1, 1); return compat("cdate"); }
    if (f == "weekday") { need(1, 2); return compat("weekday"); }
    // firstweekofyear counts only for the "ww" interval, and 0 (the
    // system's, en-US) and 1 are the week of January 1st, the functions'
    // own: the argument is dropped then, else the call is left out.
    auto first_week = [&](size_t at, const char* fn) {
      const std::string i = lower(args[0]);
      const bool literal = i.size() >= 2 && i.front() == '\'' && i.back() == '\'';
      if ((literal && i != "'ww'") || args[at] == "0" || args[at] == "1") {
        std::vector<std::string> kept(args.begin(), args.end() - 1);
        std::string out = "\"tarnwick_access\"." + lower(fn) + "(";
        for (size_t k = 0; k < kept.size(); ++k) out += (k ? ", " : "") + kept[k];
        return out + ")";
      }
      throw Failure{std::string(fn) + " avec premiere semaine de l'annee " + args[at] +
                    " : seule la semaine du 1er janvier est traduite"};
    };
    if (f == "datepart") {
      need(2, 4);
      return args.size() == 4 ? first_week(3, "DatePart") : compat("datepart");
    }
    if (f == "dateadd") { need(3, 3); return compat("dateadd"); }
    if (f == "datediff") {
      need(3, 5);
      return args.size() == 5 ? first_week(4, "DateDiff") : compat("datediff");
    }
    if (f == "format") {
      if (args.size() > 2)
        throw Failure{"Format avec premier jour ou premiere semaine : forme non traduite"};
      need(1, 2);
      if (args.size() == 1) return "\"tarnwick_access\".vba_format(" + args[0] + ", '')";
      return compat("vba_format");
    }
    if (f == "time" && args.empty()) return "(DATE '1899-12-30' + LOCALTIME(0))";
    if (f == "ucase") { need(1, 1); return join("upper"); }
    if (f == "lcase") { need(1, 1); return join("lower"); }
    if (f == "trim" || f == "ltrim" || f == "rtrim") { need(1, 1); return join(f); }
    if (f == "abs") { need(1, 1); return join("abs"); }
    if (f == "sqr") { need(1, 1); return join("sqrt"); }
    if (f == "sum" || f == "avg" || f == "min" || f == "max") { need(1, 1); return join(f); }
    if (f == "count") {
      need(1, 1);
      return join("count");
    }
    if (f == "stdev") { need(1, 1); return join("stddev_samp"); }
    if (f == "stdevp") { need(1, 1); return join("stddev_pop"); }
    if (f == "var") { need(1, 1); return join("var_samp"); }
    if (f == "varp") { need(1, 1); return join("var_pop"); }
    if (f == "year" || f == "month" || f == "day" || f == "hour" || f == "minute" || f == "second") {
      need(1, 1);
      const std::string field = upper(f);
      return "CAST(EXTRACT(" + field + " FROM " + args[0] + ") AS integer)";
    }
    if (f == "date" && args.empty()) return "CURRENT_DATE";
    if (f == "now" && args.empty()) return "LOCALTIMESTAMP(0)";
    // VBA's banker's rounding, which PostgreSQL's casts do not share.
    if (f == "ccur" || f == "clng" || f == "cint") {
      need(1, 1);
      return compat(f);
    }
    if (f == "isnull") {
      need(1, 1);
      return "(" + args[0] + " IS NULL)";
    }
    throw Failure{"fonction " + fname + " : pas d'equivalent PostgreSQL fidele (fonction Access ou VBA)"};
  }

  const std::unordered_map<std::string, std::string>& names_;
  const std::unordered_map<std::string, std::string>& unavailable_;
  const ComplexColumns& complex_;
  // Multi-valued and attachment columns read through their table: per
  // FROM leaf of an open SELECT (its mark in the text), the columns joined.
  struct Leaf {
    size_t level;      // in scopes_
    std::string key;   // lower-cased alias or table name
    std::string text;  // the leaf as written in FROM
    std::string ref;   // how its columns are named (alias or table)
    std::string table; // the table's name
  };
  std::vector<Leaf> leaves_;
  std::map<std::pair<size_t, std::string>, std::vector<std::string>> joined_;  // (level, key) -> lower-cased columns
  std::vector<size_t> select_levels_;
  bool in_items_ = false;          // the select list of the innermost SELECT is being translated
  std::string complex_item_name_;  // the output name of the item just translated, when it reads such a column
  const TableColumns& columns_;
  const ColumnTypes& types_;
  size_t tables_read_;
  std::vector<Scope> scopes_;
  const std::unordered_map<std::string, const Expr*>* aliases_ = nullptr;
  size_t alias_level_ = 0;
  std::unordered_set<std::string> expanding_;

 public:
  std::vector<std::string> domains_;  // read through domain functions

 private:
  std::vector<RoutineParameter>* params_ = nullptr;
  std::vector<std::string> keys_;  // each parameter's name, lower-cased, parts joined by '!'
  std::optional<std::string> items_override_;
  std::string extra_group_;
  bool skip_order_ = false;
  bool into_allowed_ = false;
  std::string into_target_;
  std::vector<std::string> samples_;
};

// TRANSFORM agg(v) SELECT headings ... GROUP BY ... PIVOT p IN (v1, v2, ...)
// as the SELECT with one column per listed value after the row headings:
// agg(CASE WHEN p = vi THEN v END) AS "vi". A cell without rows is Null in
// Access whatever the aggregate, so Count gives Null there, not 0. Without an
// IN list the columns are only known when the query runs: no view, unless
// they are read from the data (`data_values`); with `values_sql`, the
// SELECT that reads them is written there instead (every heading the
// query's groups give, in Access's ascending order, Null first: Access's
// column "<>").
std::string crosstab(const as::Statement& st, Translator& t, const std::optional<std::vector<PivotValue>>& data_values = {},
                     std::string* values_sql = nullptr) {
  if (st.pivot_in.empty() && !data_values && !values_sql) throw Failure{CROSSTAB_UNKNOWN_COLUMNS};
  static const std::unordered_map<std::string, std::string> aggregates = {
      {"sum", "sum"}, {"avg", "avg"}, {"min", "min"}, {"max", "max"}, {"count", "count"},
      {"stdev", "stddev_samp"}, {"stdevp", "stddev_pop"}, {"var", "var_samp"}, {"varp", "var_pop"}};
  const Expr& value = *st.transform;
  if (value.kind != Expr::Kind::Call || value.parts.size() != 1 || !value.text.empty())
    throw Failure{"analyse croisee dont la valeur n'est pas un agregat simple : forme non traduite"};
  const auto agg = aggregates.find(lower(value.parts[0].text));
  if (agg == aggregates.end())
    throw Failure{"analyse croisee avec l'agregat " + value.parts[0].text + " : pas de forme fidele"};
  if (value.args.size() != 1) throw Failure{"argument vide dans un appel de fonction"};
  const as::Query& q = *st.query;
  if (q.terms.size() != 1) throw Failure{"analyse croisee sur une UNION : forme non traduite"};
  if (q.terms[0].group_by.empty()) throw Failure{"analyse croisee sans GROUP BY : forme non traduite"};
  if (q.terms[0].from.empty()) throw Failure{"analyse croisee sans FROM"};

  const std::string arg = t.expr_in(q.terms[0], *value.args[0]);
  const Expr& pivot = *st.pivot;
  std::string p = t.expr_in(q.terms[0], pivot);
  const bool single = (pivot.kind == Expr::Kind::Name && pivot.parts.size() == 1) || pivot.kind == Expr::Kind::String ||
                      pivot.kind == Expr::Kind::Number || pivot.kind == Expr::Kind::Date;
  if (!single) p = "(" + p + ")";

  if (st.pivot_in.empty() && values_sql) {
    t.reshape_next(p + " AS \"pivot\"", p);
    *values_sql = "SELECT DISTINCT \"pivot\" FROM (" + t.query(q, true) + ") AS headings ORDER BY 1 NULLS FIRST";
    return {};
  }
  std::vector<PivotValue> listed;
  if (!st.pivot_in.empty())
    for (const auto& v : st.pivot_in) {
      if (v->kind != Expr::Kind::String && v->kind != Expr::Kind::Number)
        throw Failure{"analyse croisee : valeur de la liste IN qui n'est ni un texte ni un nombre litteral"};
      listed.push_back({v->text, v->kind == Expr::Kind::Number});
    }
  else
    listed = *data_values;
  if (listed.empty()) throw Failure{"analyse croisee sans aucune valeur de colonne dans les donnees"};
  std::vector<std::string> columns;
  std::unordered_set<std::string> seen;
  for (const auto& v : listed) {
    const std::string heading = v.null ? "<>" : v.text;
    if (!seen.insert(lower(heading) + (v.null ? "\x01" : "")).second)
      throw Failure{"analyse croisee : valeur " + heading + " deux fois dans la liste IN"};
    const std::string when =
        "CASE WHEN " + p + (v.null ? " IS NULL" : " = " + (v.number ? v.text : quote_literal(v.text)));
    std::string cell;
    if (agg->second == "count")
      cell = arg == "*" ? "NULLIF(count(" + when + " THEN 1 END), 0)"
                        : "(CASE WHEN count(" + when + " THEN 1 END) = 0 THEN NULL ELSE count(" + when + " THEN " +
                              arg + " END) END)";
    else
      cell = agg->second + "(" + when + " THEN " + arg + " END)";
    columns.push_back(cell + " AS " + quote_ident(heading));
  }
  return t.query(q, true, columns);
}

// The statement's first word as written (UPDATE, Delete...).
std::string verb(std::string_view sql, const as::Statement& st) {
  size_t e = st.begin;
  while (e < sql.size() && ((sql[e] >= 'a' && sql[e] <= 'z') || (sql[e] >= 'A' && sql[e] <= 'Z'))) ++e;
  return std::string(sql.substr(st.begin, e - st.begin));
}

}  // namespace

QueryTranslation translate_query(std::string_view access_sql,
                                 const std::unordered_map<std::string, std::string>& names,
                                 const std::unordered_map<std::string, std::string>& unavailable,
                                 const TableColumns& columns, const ColumnTypes& types,
                                 const ComplexColumns& complex) {
  QueryTranslation r;
  try {
    const as::ParseResult parsed = as::parse(access_sql);
    if (!parsed.ok) throw Failure{"SQL Access non lu (" + as::describe(parsed.error, access_sql) + ")"};
    const as::Statement& st = parsed.statement;
    if (!st.parameters.empty()) throw Failure{"requete parametree (PARAMETERS) : une vue ne prend pas de parametres"};
    Translator t(names, unavailable, columns, types, as::tables_of(st).read.size(), complex);
    switch (st.kind) {
      case as::Statement::Kind::Crosstab: r.sql = crosstab(st, t); break;
      case as::Statement::Kind::Select: r.sql = t.query(*st.query, true); break;
      case as::Statement::Kind::Insert:
      case as::Statement::Kind::Update:
      case as::Statement::Kind::Delete:
        throw Failure{"requete action (" + verb(access_sql, st) + ") : pas une vue"};
      default: throw Failure{"requete qui n'est pas un SELECT (" + verb(access_sql, st) + ")"};
    }
    r.domains = t.domains_;
    r.ok = true;
  } catch (const Failure& f) {
    r.ok = false;
    r.sql.clear();
    r.reason = f.reason;
  }
  return r;
}

RoutineTranslation translate_routine(std::string_view access_sql,
                                     const std::unordered_map<std::string, std::string>& names,
                                     const std::unordered_map<std::string, std::string>& unavailable,
                                     const TableColumns& columns, const RoutineOptions& options,
                                     const ColumnTypes& types, const ComplexColumns& complex) {
  RoutineTranslation r;
  try {
    const as::ParseResult parsed = as::parse(access_sql);
    if (!parsed.ok) throw Failure{"SQL Access non lu (" + as::describe(parsed.error, access_sql) + ")"};
    const as::Statement& st = parsed.statement;
    Translator t(names, unavailable, columns, types, as::tables_of(st).read.size(), complex);
    for (const auto& p : st.parameters) {
      RoutineParameter rp;
      for (size_t i = 0; i < p.name.size(); ++i) {
        rp.name += (i ? "!" : "") + p.name[i].text;
        rp.parts.push_back(p.name[i].text);
      }
      rp.access_type = p.type;
      rp.form_reference = p.name.size() >= 3 && (lower(p.name.front().text) == "forms" || lower(p.name.front().text) == "reports");
      r.parameters.push_back(std::move(rp));
    }
    for (const auto& ph : options.placeholders) r.parameters.push_back({ph, {}, {ph}, false});
    t.take_parameters(&r.parameters);
    switch (st.kind) {
      case as::Statement::Kind::Crosstab:
        r.kind = "crosstab";
        r.sql = crosstab(st, t, options.pivot_values, options.pivot_values ? nullptr : &r.pivot_values_sql);
        break;
      case as::Statement::Kind::Select:
        if (!st.query->terms.empty() && st.query->terms.front().into) {
          r.kind = "maketable";
          t.allow_into();
          const std::string select = t.query(*st.query, true);
          r.target = t.into_target();
          r.sql = "CREATE TABLE " + quote_ident(r.target) + " AS " + select;
        } else {
          r.kind = "select";
          r.sql = t.query(*st.query, true);
        }
        break;
      case as::Statement::Kind::Insert: r.kind = "append"; r.sql = t.insert(st, r.target); break;
      case as::Statement::Kind::Update: r.kind = "update"; r.sql = t.update(st, r.target); break;
      case as::Statement::Kind::Delete: r.kind = "delete"; r.sql = t.remove(st, r.target); break;
      case as::Statement::Kind::Ddl:
        r.kind = "ddl";
        if (!r.parameters.empty())
          throw Failure{"definition (" + st.ddl_verb + ") avec des valeurs du code : pas de forme parametree"};
        r.sql = t.ddl(st, r.target, options.text_type);
        break;
      default: throw Failure{"requete qui n'est pas un SELECT (" + verb(access_sql, st) + ")"};
    }
    r.samples = t.samples();
    r.samples.resize(r.parameters.size());
    r.domains = t.domains_;
    r.ok = true;
  } catch (const Failure& f) {
    r.ok = false;
    r.sql.clear();
    r.pivot_values_sql.clear();
    r.reason = f.reason;
  }
  return r;
}

}  // namespace tarnwick::pgtrial
