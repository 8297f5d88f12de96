/*
 * Turns a statement tree back into text in two independent ways. The print overloads call one
 * another down the tree and return Access SQL, while the dump functions follow the same nodes and
 * return a parenthesised form in which differences of spelling, such as brackets or the quote mark
 * used, disappear. Both are plain recursion over const nodes: a call returns a string that its
 * caller splices in, and no state is kept between calls. The two share the quoting helpers.
 * Optional clauses are tested before they are written, but the children that a node's kind calls
 * for are dereferenced directly, so a tree built by hand must have them set.
 */
#include "tarnwick/sql/printer.hpp"

namespace tarnwick::access_sql {

namespace {

// Tells whether an alias can be written without quoting. The test is ASCII: a space, an accented
// letter or a leading digit makes it false, and so does an empty text. A false answer costs no
// more than a pair of brackets, so doubtful cases belong on that side.
bool plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  const char first = s[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  // Entries must be in capitals, because the candidate is folded to capitals before it is
  // compared; a lower-case entry would never match.
  static const char* const reserved[] = {"SELECT", "FROM", "WHERE", "GROUP", "ORDER", "HAVING", "UNION", "ALL",
                                         "ON", "JOIN", "INNER", "LEFT", "RIGHT", "OUTER", "FULL", "AS", "AND",
                                         "OR", "NOT", "XOR", "EQV", "IMP", "MOD", "LIKE", "ALIKE", "IN", "IS",
                                         "BETWEEN", "INTO", "PIVOT", "TRANSFORM", "PARAMETERS", "SET", "VALUES",
                                         "DISTINCT", "DISTINCTROW", "TOP", "PERCENT", "WITH", "EXISTS", "NULL",
                                         "ASC", "DESC", "INSERT", "UPDATE", "DELETE", "BY", "ANY", "SOME",
                                         "TRUE", "FALSE"};
  // Folding ASCII letters is enough here, since the loop above has already turned away any other
  // alphabet.
  std::string up(s);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* r : reserved)
    if (up == r) return false;
  return true;
}

// An alias written as a string (AS 'a]b`c') may hold both closing marks:
// it is printed back as a string.
std::string alias_text(const std::string& alias) {
  // The order of the tests matters. Total stays bare, Order becomes [Order] because it is
  // reserved, and a]b goes through quote_name to `a]b`. A text holding both ] and ` fits neither
  // pair of marks, so it has to be caught before quote_name is reached.
  if (plain_identifier(alias)) return alias;
  if (alias.find(']') != std::string::npos && alias.find('`') != std::string::npos) return quote_string(alias, '\'');
  return quote_name(alias);
}

// Joins expressions with commas, starting at index from. An IN list passes 1, because its args[0]
// is the tested expression and not a member. The comma test compares with from rather than 0,
// otherwise such a list would open with a comma. A from at or past the end gives an empty string.
std::string join_list(const std::vector<ExprPtr>& list, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < list.size(); ++i) {
    if (i > from) out += ", ";
    out += print(*list[i]);
  }
  return out;
}

// Writes one SELECT term with its clauses in the order the grammar demands. ORDER BY and the owner
// access option are left to print(const Query&), since they come after the last term of a union.
std::string print_select(const Select& s) {
  std::string out = "SELECT ";
  if (!s.quantifier.empty()) out += s.quantifier + " ";
  // With top 10 and top_percent set this adds "TOP 10 PERCENT ", and without the flag "TOP 10 ".
  // The trailing space separates it from the first item.
  if (!s.top.empty()) out += "TOP " + s.top + (s.top_percent ? " PERCENT " : " ");
  for (size_t i = 0; i < s.items.size(); ++i) {
    if (i) out += ", ";
    out += print(*s.items[i].expr);
    if (!s.items[i].alias.empty()) out += " AS " + alias_text(s.items[i].alias);
  }
  // INTO stands between the items and FROM, and may carry its own IN database, separate from the
  // one that follows the FROM list.
  if (s.into) {
    out += " INTO " + print_name(s.into->name);
    if (!s.into->in_database.empty()) out += " IN " + quote_string(s.into->in_database, '\'');
  }
  if (!s.from.empty()) {
    out += " FROM ";
    for (size_t i = 0; i < s.from.size(); ++i) {
      if (i) out += ", ";
      out += print(*s.from[i]);
    }
    // This IN is written once after the whole list. A database attached to a single table is
    // written by print(const TableExpr&) instead.
    if (!s.from_database.empty()) out += " IN " + quote_string(s.from_database, '\'');
  }
  if (s.where) out += " WHERE " + print(*s.where);
  if (!s.group_by.empty()) out += " GROUP BY " + join_list(s.group_by);
  if (s.having) out += " HAVING " + print(*s.having);
  return out;
}

// The comma list of tables for UPDATE and DELETE, without a leading keyword, as the two statements
// put different words before it.
std::string print_tables(const std::vector<TableExprPtr>& tables) {
  std::string out;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i) out += ", ";
    out += print(*tables[i]);
  }
  return out;
}

// ---- the tree's own form ----------------------------------------------

std::string dump_name(const std::vector<NamePart>& parts) {
  // Puts every part between quoting marks whether or not it was bracketed in the source, so T.a
  // and [T].[a] both dump as [T].[a] and compare equal. The separator is kept, so T!a stays
  // different from T.a.
  std::string out;
  for (const auto& p : parts) {
    if (p.separator) out += p.separator;
    out += quote_name(p.text);
  }
  return out;
}

// Declared ahead because the recursion is circular: dump_table needs dump_query for a derived
// table, and dump_query comes back to dump_table through dump_select.
std::string dump_query(const Query& q);

// Dumps one table expression. A join writes its left side before its right and nests them as the
// tree does, so two join orders give two different texts.
std::string dump_table(const TableExpr& t) {
  switch (t.kind) {
    case TableExpr::Kind::Table: {
      std::string out = "(table " + dump_name(t.name);
      if (!t.in_database.empty()) out += " (in " + quote_string(t.in_database, '\'') + ")";
      if (!t.alias.empty()) out += " (as " + quote_name(t.alias) + ")";
      return out + ")";
    }
    case TableExpr::Kind::Subquery: {
      std::string out = "(derived " + dump_query(*t.query);
      if (!t.alias.empty()) out += " (as " + quote_name(t.alias) + ")";
      return out + ")";
    }
    case TableExpr::Kind::Join:
      return "(join " + t.join + " " + dump_table(*t.left) + " " + dump_table(*t.right) + " (on " + dump(*t.on) +
             "))";
  }
  // The switch returns for each kind it lists; this line answers a value outside them with an
  // empty string.
  return {};
}

// Wraps the tables under a head word: head from with tables a and b gives (from (table [a]) (table
// [b])).
std::string dump_tables(const char* head, const std::vector<TableExprPtr>& tables) {
  std::string out = std::string("(") + head;
  for (const auto& t : tables) out += " " + dump_table(*t);
  return out + ")";
}

std::string dump_list(const char* head, const std::vector<ExprPtr>& list, size_t from = 0) {
  std::string out = std::string("(") + head;
  for (size_t i = from; i < list.size(); ++i) out += " " + dump(*list[i]);
  return out + ")";
}

// Dumps one SELECT term. Absent clauses leave no trace, whereas (items ...) is written even when
// empty. The owner access mark stays with the term that carries it, while print moves it to the
// end of the query.
std::string dump_select(const Select& s) {
  std::string out = "(select";
  if (!s.quantifier.empty()) out += " " + s.quantifier;
  if (!s.top.empty()) out += " (top " + s.top + (s.top_percent ? " PERCENT)" : ")");
  out += " (items";
  for (const auto& item : s.items) {
    // An aliased item is wrapped together with its expression: a AS b gives (as (name [a]) [b]).
    if (item.alias.empty()) out += " " + dump(*item.expr);
    else out += " (as " + dump(*item.expr) + " " + quote_name(item.alias) + ")";
  }
  out += ")";
  if (s.into) {
    out += " (into " + dump_name(s.into->name);
    if (!s.into->in_database.empty()) out += " (in " + quote_string(s.into->in_database, '\'') + ")";
    out += ")";
  }
  if (!s.from.empty()) out += " " + dump_tables("from", s.from);
  if (!s.from_database.empty()) out += " (in " + quote_string(s.from_database, '\'') + ")";
  if (s.where) out += " (where " + dump(*s.where) + ")";
  if (!s.group_by.empty()) out += " " + dump_list("group", s.group_by);
  if (s.having) out += " (having " + dump(*s.having) + ")";
  if (s.owner_access) out += " OWNERACCESS";
  return out + ")";
}

// A lone term without ORDER BY is returned as its bare select; otherwise a (query ...) wrapper
// holds the terms and the order. At least one term must exist, as terms[0] is read without a test.
// union_all[i - 1] describes the link between terms i - 1 and i, so it needs one entry fewer than
// terms.
std::string dump_query(const Query& q) {
  std::string out;
  if (q.terms.size() == 1 && q.order_by.empty()) return dump_select(q.terms[0]);
  out = "(query " + dump_select(q.terms[0]);
  for (size_t i = 1; i < q.terms.size(); ++i)
    out += std::string(q.union_all[i - 1] ? " UNION-ALL " : " UNION ") + dump_select(q.terms[i]);
  if (!q.order_by.empty()) {
    out += " (order";
    for (const auto& o : q.order_by) out += " " + dump(*o.expr) + (o.descending ? " DESC" : "");
    out += ")";
  }
  return out + ")";
}

}  // namespace

// A ] would close the bracketed form too early, so a name holding one goes between back-quotes.
// Nothing is escaped inside either form.
std::string quote_name(std::string_view name) {
  if (name.find(']') != std::string_view::npos) return "`" + std::string(name) + "`";
  return "[" + std::string(name) + "]";
}

// A mark other than the double quote falls back to the apostrophe, so an unset quote still gives a
// valid literal.
std::string quote_string(std::string_view text, char quote) {
  if (quote != '"') quote = '\'';
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    // The closing mark alone is doubled: it's becomes 'it''s' between apostrophes but stays "it's"
    // between double quotes.
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

// Joins the parts with the separator stored on each of them, a zero separator adding nothing.
// Brackets are kept where the source had them, unlike dump_name, which adds them throughout.
std::string print_name(const std::vector<NamePart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.separator) out += p.separator;
    // A bare part that begins with a digit (T. 2e) would read as a number after '.'.
    const bool digit_first = !p.text.empty() && p.text[0] >= '0' && p.text[0] <= '9';
    out += p.bracketed || digit_first ? quote_name(p.text) : p.text;
  }
  return out;
}

// Writes an expression without working out precedence. Grouping parentheses come from Paren nodes
// alone, so code that builds or rearranges a tree must insert a Paren wherever the nesting differs
// from the normal binding. A product whose left operand is a bare sum, for example, prints as a +
// b * c and reads back as another tree.
std::string print(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::String: return quote_string(e.text, e.quote);
    case Expr::Kind::Number: return e.text;
    case Expr::Kind::Date: return "#" + e.text + "#";
    case Expr::Kind::Null: return "NULL";
    case Expr::Kind::Boolean: return e.text;
    case Expr::Kind::Name: return print_name(e.parts);
    // No parts means a bare *; with the part T it prints T.*.
    case Expr::Kind::Star: return e.parts.empty() ? "*" : print_name(e.parts) + ".*";
    case Expr::Kind::Call:
      // For a call, text is a word placed before the arguments inside the parentheses: with
      // DISTINCT it gives Count(DISTINCT a).
      return print_name(e.parts) + "(" + (e.text.empty() ? "" : e.text + " ") + join_list(e.args) + ")";
    case Expr::Kind::Unary: {
      // NOT is a word and needs the space; sign operators are attached straight to their operand
      // below.
      if (e.text == "NOT") return "NOT " + print(*e.args[0]);
      std::string operand = print(*e.args[0]);
      // "- -1" must not become the comment "--1".
      return e.text + (operand.starts_with('-') || operand.starts_with('+') ? " " : "") + operand;
    }
    case Expr::Kind::Binary:
      // The negation goes before the operator word, as in a NOT LIKE b.
      return print(*e.args[0]) + " " + (e.negated ? "NOT " : "") + e.text + " " + print(*e.args[1]);
    case Expr::Kind::Between:
      return print(*e.args[0]) + (e.negated ? " NOT" : "") + " BETWEEN " + print(*e.args[1]) + " AND " +
             print(*e.args[2]);
    case Expr::Kind::InList:
      // args[0] is the tested expression and the members start at 1, so args 5, 1, 2 print as 5 IN
      // (1, 2).
      return print(*e.args[0]) + (e.negated ? " NOT" : "") + " IN (" + join_list(e.args, 1) + ")";
    case Expr::Kind::InQuery:
      return print(*e.args[0]) + (e.negated ? " NOT" : "") + " IN (" + print(*e.query) + ")";
    case Expr::Kind::IsNull: return print(*e.args[0]) + (e.negated ? " IS NOT NULL" : " IS NULL");
    case Expr::Kind::Exists: return "EXISTS (" + print(*e.query) + ")";
    case Expr::Kind::Quantified: return e.text + " (" + print(*e.query) + ")";
    case Expr::Kind::Subquery: return "(" + print(*e.query) + ")";
    case Expr::Kind::Paren: return "(" + print(*e.args[0]) + ")";
  }
  return {};
}

// Writes one table expression. For a table, the IN database comes before the alias.
std::string print(const TableExpr& t) {
  switch (t.kind) {
    case TableExpr::Kind::Table: {
      std::string out = print_name(t.name);
      if (!t.in_database.empty()) out += " IN " + quote_string(t.in_database, '\'');
      if (!t.alias.empty()) out += " AS " + alias_text(t.alias);
      return out;
    }
    case TableExpr::Kind::Subquery: {
      std::string out = "(" + print(*t.query) + ")";
      if (!t.alias.empty()) out += " AS " + alias_text(t.alias);
      return out;
    }
    case TableExpr::Kind::Join: {
      // Access's own form: a join on either side between parentheses.
      auto side = [](const TableExpr& s) {
        // Only a join gets parentheses, so three tables joined from the left print as (a INNER
        // JOIN b ON ...) LEFT JOIN c ON .... A derived table already brings its own pair.
        return s.kind == TableExpr::Kind::Join ? "(" + print(s) + ")" : print(s);
      };
      return side(*t.left) + " " + t.join + " JOIN " + side(*t.right) + " ON " + print(*t.on);
    }
  }
  return {};
}

// Writes the terms with their UNION words, then what belongs to the query as a whole: ORDER BY,
// and last the owner access option.
std::string print(const Query& q) {
  std::string out;
  for (size_t i = 0; i < q.terms.size(); ++i) {
    if (i) out += q.union_all[i - 1] ? " UNION ALL " : " UNION ";
    out += print_select(q.terms[i]);
  }
  if (!q.order_by.empty()) {
    out += " ORDER BY ";
    for (size_t i = 0; i < q.order_by.size(); ++i) {
      if (i) out += ", ";
      out += print(*q.order_by[i].expr) + (q.order_by[i].descending ? " DESC" : "");
    }
  }
  // The option is taken from the last term, because it closes the text of the whole query. The
  // test for an empty list protects back().
  if (!q.terms.empty() && q.terms.back().owner_access) out += " WITH OWNERACCESS OPTION";
  return out;
}

// Writes a complete statement: comments, then the PARAMETERS clause, the body for its kind and a
// closing semicolon. The kind decides which fields are read, and the pointers it needs, such as
// query for a Select or transform and pivot for a Crosstab, must be set.
std::string print(const Statement& st) {
  // Server SQL leaves exactly as stored, before any comment, parameter or semicolon can be added
  // to it.
  if (st.kind == Statement::Kind::PassThrough) return st.text;
  std::string out;
  // A comment opened by -- runs to the end of its line, so without the newline it would swallow
  // the statement. Other comments close themselves and need just a space.
  for (const auto& c : st.comments) out += c.starts_with("--") ? c + "\n" : c + " ";
  if (!st.parameters.empty()) {
    out += "PARAMETERS ";
    for (size_t i = 0; i < st.parameters.size(); ++i) {
      if (i) out += ", ";
      out += print_name(st.parameters[i].name) + " " + st.parameters[i].type;
    }
    // The PARAMETERS clause ends with a semicolon of its own, apart from the one that closes the
    // statement.
    out += "; ";
  }
  switch (st.kind) {
    case Statement::Kind::Select: out += print(*st.query); break;
    case Statement::Kind::Crosstab: {
      out += "TRANSFORM " + print(*st.transform);
      if (!st.transform_alias.empty()) out += " AS " + alias_text(st.transform_alias);
      // The SELECT sits between TRANSFORM and PIVOT; the optional IN list fixes the column
      // headings.
      out += " " + print(*st.query) + " PIVOT " + print(*st.pivot);
      if (!st.pivot_in.empty()) out += " IN (" + join_list(st.pivot_in) + ")";
      break;
    }
    case Statement::Kind::Insert: {
      out += "INSERT INTO " + print_name(st.target);
      if (!st.target_database.empty()) out += " IN " + quote_string(st.target_database, '\'');
      // Without columns the list is left out entirely, as an empty pair of parentheses would not
      // be valid SQL.
      if (!st.columns.empty()) {
        out += " (";
        for (size_t i = 0; i < st.columns.size(); ++i) out += (i ? ", " : "") + print_name(st.columns[i]);
        out += ")";
      }
      // The presence of query chooses between INSERT ... SELECT and VALUES; values is ignored when
      // a query is set.
      if (st.query) out += " " + print(*st.query);
      else out += " VALUES (" + join_list(st.values) + ")";
      break;
    }
    case Statement::Kind::Update: {
      out += "UPDATE " + print_tables(st.tables) + " SET ";
      for (size_t i = 0; i < st.set.size(); ++i)
        out += (i ? ", " : "") + print(*st.set[i].target) + " = " + print(*st.set[i].value);
      if (st.where) out += " WHERE " + print(*st.where);
      break;
    }
    case Statement::Kind::Delete: {
      out += "DELETE ";
      // No items gives DELETE FROM t, while a bare star item gives DELETE * FROM t.
      if (!st.delete_items.empty()) out += join_list(st.delete_items) + " ";
      out += "FROM " + print_tables(st.from);
      if (st.where) out += " WHERE " + print(*st.where);
      break;
    }
    case Statement::Kind::Ddl: {
      // The body is added as stored text, not rebuilt from a tree, so its spacing and case stay as
      // they were. ON appears when ddl_table is filled, as in CREATE INDEX i ON t (c).
      out += st.ddl_verb + " " + print_name(st.ddl_name);
      if (!st.ddl_table.empty()) out += " ON " + print_name(st.ddl_table);
      if (!st.ddl_body.empty()) out += " " + st.ddl_body;
      break;
    }
    // Already returned at the top; the case is there so that the switch names every kind.
    case Statement::Kind::PassThrough: break;
  }
  return out + ";";
}

// Dumps an expression with its operator or kind first. Strings use the apostrophe whatever mark
// they had, so "a" and 'a' compare equal here although print keeps them apart.
std::string dump(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::String: return "(string " + quote_string(e.text, '\'') + ")";
    case Expr::Kind::Number: return "(number " + e.text + ")";
    case Expr::Kind::Date: return "(date #" + e.text + "#)";
    case Expr::Kind::Null: return "null";
    // Depends on text being TRUE in capitals; any other spelling dumps as false.
    case Expr::Kind::Boolean: return e.text == "TRUE" ? "true" : "false";
    case Expr::Kind::Name: return "(name " + dump_name(e.parts) + ")";
    case Expr::Kind::Star: return e.parts.empty() ? "*" : "(star " + dump_name(e.parts) + ")";
    case Expr::Kind::Call: {
      std::string out = "(call " + dump_name(e.parts);
      if (!e.text.empty()) out += " " + e.text;
      for (const auto& a : e.args) out += " " + dump(*a);
      return out + ")";
    }
    case Expr::Kind::Unary: return "(" + e.text + " " + dump(*e.args[0]) + ")";
    case Expr::Kind::Binary:
      // The negation is fused with the operator, so a NOT LIKE b gives (NOT-LIKE (name [a]) (name
      // [b])) and cannot be taken for a separate NOT node.
      return "(" + std::string(e.negated ? "NOT-" : "") + e.text + " " + dump(*e.args[0]) + " " + dump(*e.args[1]) +
             ")";
    case Expr::Kind::Between:
      return std::string(e.negated ? "(not-between " : "(between ") + dump(*e.args[0]) + " " + dump(*e.args[1]) +
             " " + dump(*e.args[2]) + ")";
    // The tested expression is dumped as the first element: x IN (1, 2) gives (in (name [x])
    // (number 1) (number 2)).
    case Expr::Kind::InList: return dump_list(e.negated ? "not-in" : "in", e.args);
    case Expr::Kind::InQuery:
      return std::string(e.negated ? "(not-in " : "(in ") + dump(*e.args[0]) + " " + dump_query(*e.query) + ")";
    case Expr::Kind::IsNull: return std::string(e.negated ? "(is-not-null " : "(is-null ") + dump(*e.args[0]) + ")";
    case Expr::Kind::Exists: return "(exists " + dump_query(*e.query) + ")";
    case Expr::Kind::Quantified: return "(" + e.text + " " + dump_query(*e.query) + ")";
    case Expr::Kind::Subquery: return "(subquery " + dump_query(*e.query) + ")";
    // Parentheses count as part of the tree, so (a) and a do not compare equal.
    case Expr::Kind::Paren: return "(paren " + dump(*e.args[0]) + ")";
  }
  return {};
}

// Dumps a statement, comments and parameters first. Trees that differ in a comment therefore
// differ here too.
std::string dump(const Statement& st) {
  std::string out;
  for (const auto& c : st.comments) out += "(comment " + quote_string(c, '\'') + ") ";
  if (!st.parameters.empty()) {
    out += "(parameters";
    for (const auto& p : st.parameters) out += " (" + dump_name(p.name) + " " + p.type + ")";
    out += ") ";
  }
  switch (st.kind) {
    case Statement::Kind::Select: out += dump_query(*st.query); break;
    case Statement::Kind::Crosstab:
      // An alias wraps the transformed expression in (as ...), the same shape dump_select gives an
      // aliased item.
      out += "(transform " + (st.transform_alias.empty() ? dump(*st.transform)
                                                         : "(as " + dump(*st.transform) + " " +
                                                               quote_name(st.transform_alias) + ")") +
             " " + dump_query(*st.query) + " (pivot " + dump(*st.pivot);
      if (!st.pivot_in.empty()) out += " " + dump_list("in", st.pivot_in);
      out += "))";
      break;
    case Statement::Kind::Insert: {
      out += "(insert " + dump_name(st.target);
      if (!st.target_database.empty()) out += " (in " + quote_string(st.target_database, '\'') + ")";
      if (!st.columns.empty()) {
        out += " (columns";
        for (const auto& c : st.columns) out += " " + dump_name(c);
        out += ")";
      }
      out += st.query ? " " + dump_query(*st.query) : " " + dump_list("values", st.values);
      out += ")";
      break;
    }
    case Statement::Kind::Update: {
      out += "(update " + dump_tables("tables", st.tables) + " (set";
      for (const auto& a : st.set) out += " (" + dump(*a.target) + " " + dump(*a.value) + ")";
      out += ")";
      if (st.where) out += " (where " + dump(*st.where) + ")";
      out += ")";
      break;
    }
    case Statement::Kind::Delete: {
      out += "(delete";
      if (!st.delete_items.empty()) out += " " + dump_list("items", st.delete_items);
      out += " " + dump_tables("from", st.from);
      if (st.where) out += " (where " + dump(*st.where) + ")";
      out += ")";
      break;
    }
    case Statement::Kind::Ddl:
      out += "(ddl " + st.ddl_verb + " " + dump_name(st.ddl_name);
      if (!st.ddl_table.empty()) out += " (on " + dump_name(st.ddl_table) + ")";
      if (!st.ddl_body.empty()) out += " " + quote_string(st.ddl_body, '\'');
      out += ")";
      break;
    // Pass-through text is quoted here and takes the common path, so comments or parameters set on
    // such a statement do show, unlike in print.
    case Statement::Kind::PassThrough: out += "(pass-through " + quote_string(st.text, '\'') + ")"; break;
  }
  return out;
}

}  // namespace tarnwick::access_sql
