/*
 * Turns a parsed statement into a flat list of column uses, replacing aliases by their tables on
 * the way. column_uses picks the clauses to visit by statement kind and hands them to a Reader,
 * which recurses through queries, joins and expressions and appends to the caller's vector. Names
 * are resolved against a stack of scopes, so a FROM list's scope must be pushed before the
 * expressions that depend on it are read, and popped afterwards. The lookup callback decides which
 * table owns an unqualified column, and expression_uses applies the same resolution to a lone
 * expression.
 */
#include "tarnwick/sql/columns.hpp"

#include <map>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/sql/visitor.hpp"

namespace tarnwick::access_sql {

const char* role_name(ColumnRole role) {
  switch (role) {
    case ColumnRole::Output: return "output";
    case ColumnRole::Filter: return "filter";
    case ColumnRole::Join: return "join";
    case ColumnRole::Group: return "group";
    case ColumnRole::Order: return "order";
    case ColumnRole::Update: return "update";
    case ColumnRole::Insert: return "insert";
  }
  return "output";
}

namespace {

// The tables of one FROM list: alias or name (lower-cased) -> table, and
// the tables in order.
struct Scope {
  // An alias hides the table's own name: FROM Orders AS o registers only "o", mapped to "Orders".
  std::map<std::string, std::string> by_name;
  // Candidates for unqualified columns and for a bare star. Derived tables are left out, as there
  // is no table name to pass to the lookup.
  std::vector<std::string> tables;
  void add(const TableExpr& t) {
    if (t.kind == TableExpr::Kind::Join) {
      add(*t.left);
      add(*t.right);
    } else if (t.kind == TableExpr::Kind::Table && !t.name.empty()) {
      const std::string& table = t.name.back().text;
      by_name[to_lower_utf8(t.alias.empty() ? table : t.alias)] = table;
      tables.push_back(table);
    } else if (t.kind == TableExpr::Kind::Subquery && !t.alias.empty()) {
      by_name[to_lower_utf8(t.alias)] = "";  // a derived table: its columns come from its own SELECT
    }
  }
};

// Walks the tree and appends uses to a vector it does not own; the lookup and the vector are held
// by reference and must outlive it.
class Reader {
 public:
  Reader(const ColumnLookup& lookup, std::vector<ColumnUse>& out) : lookup_(lookup), out_(out) {}

  // The last element is the innermost scope. Callers that push a scope pop it again, otherwise
  // later clauses would resolve against the wrong tables.
  std::vector<Scope> scopes;
  std::vector<std::string> parameters;  // lower-cased

  // Output and role pass unchanged down to the leaves, so Price * Qty AS Total yields two uses
  // that both feed Total.
  void expr(const Expr& e, const std::string& output, ColumnRole role) {
    switch (e.kind) {
      case Expr::Kind::Name: name(e, output, role); return;
      case Expr::Kind::Star: star(e, output, role); return;
      default: break;
    }
    for (const auto& a : e.args) expr(*a, output, role);
    if (e.query) query(*e.query, role, true);
  }

  // A nested query: its columns play the role of the clause it stands in;
  // the outer query's aliases stay visible.
  void query(const Query& q, ColumnRole role, bool nested) {
    for (const auto& s : q.terms) select(s, nested ? role : ColumnRole::Output, nested);
    if (!q.terms.empty()) {
      // select() has already popped its scope, so ORDER BY needs one of its own. For a union, the
      // first SELECT's tables serve.
      scopes.push_back(scope_of(q.terms.front()));
      for (const auto& o : q.order_by) expr(*o.expr, "", nested ? role : ColumnRole::Order);
      scopes.pop_back();
    }
  }

  // Targets, when given, name the outputs by position in place of the items' own names; items past
  // the end of the list fall back to item_name. The scope is pushed first because join conditions
  // and the other clauses need the FROM list's aliases.
  void select(const Select& s, ColumnRole item_role, bool nested, const std::vector<std::string>& targets = {}) {
    scopes.push_back(scope_of(s));
    int unnamed = 0;
    for (size_t i = 0; i < s.items.size(); ++i) {
      const SelectItem& item = s.items[i];
      std::string output = i < targets.size() ? targets[i] : item_name(item, unnamed);
      // A subquery inside an expression feeds no named column by itself, so its items are recorded
      // with an empty output.
      if (nested && targets.empty()) output.clear();
      expr(*item.expr, output, item_role);
    }
    for (const auto& t : s.from) table(*t, nested ? item_role : ColumnRole::Join);
    if (s.where) expr(*s.where, "", nested ? item_role : ColumnRole::Filter);
    for (const auto& g : s.group_by) expr(*g, "", nested ? item_role : ColumnRole::Group);
    if (s.having) expr(*s.having, "", nested ? item_role : ColumnRole::Filter);
    scopes.pop_back();
  }

  void table(const TableExpr& t, ColumnRole join_role) {
    if (t.kind == TableExpr::Kind::Join) {
      table(*t.left, join_role);
      table(*t.right, join_role);
      // The condition is read after both sides and against the whole FROM list's scope, which the
      // caller has already pushed. A join node must therefore carry a condition, since it is
      // dereferenced unchecked.
      expr(*t.on, "", join_role);
    } else if (t.kind == TableExpr::Kind::Subquery) {
      // A derived table is read as a query in its own right: its uses feed its own output names,
      // not those of the outer SELECT.
      query(*t.query, ColumnRole::Output, false);
    }
  }

  static Scope scope_of(const Select& s) {
    Scope scope;
    for (const auto& t : s.from) scope.add(*t);
    return scope;
  }
  static Scope scope_of(const std::vector<TableExprPtr>& list) {
    Scope scope;
    for (const auto& t : list) scope.add(*t);
    return scope;
  }

  static std::string item_name(const SelectItem& item, int& unnamed) {
    if (!item.alias.empty()) return item.alias;
    if (item.expr->kind == Expr::Kind::Name && !item.expr->parts.empty()) return item.expr->parts.back().text;
    if (item.expr->kind == Expr::Kind::Star) return "*";
    // The number counts unnamed items, not positions: a+1, b, c+1 become Expr1000, b, Expr1001.
    // Callers start the counter at 0 for each list.
    return "Expr" + std::to_string(1000 + unnamed++);
  }

  void add(const std::string& output, const std::string& source, const std::string& column, ColumnRole role) {
    out_.push_back({output, source, column, role});
  }

 private:
  const ColumnLookup& lookup_;
  std::vector<ColumnUse>& out_;

  // The table a qualifier names in the scopes, innermost first.
  std::optional<std::string> qualified_table(const std::string& qualifier) const {
    const std::string q = to_lower_utf8(qualifier);
    // Searching from the innermost scope lets a subquery's alias hide an outer one of the same
    // name. An empty string means a derived table, while nullopt means that no scope knows the
    // qualifier.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s)
      if (auto it = s->by_name.find(q); it != s->by_name.end()) return it->second;
    return std::nullopt;
  }

  void name(const Expr& e, const std::string& output, ColumnRole role) {
    // A form or report reference is a parameter from outside; T!C names a
    // column like T.C when T is a table in scope.
    const std::string head = to_lower_utf8(e.parts[0].text);
    if (head == "forms" || head == "reports") return;
    const bool banged = e.parts.size() >= 2 && e.parts[1].separator == '!';
    if (banged && !qualified_table(e.parts[0].text)) return;
    for (size_t i = 2; i < e.parts.size(); ++i)
      if (e.parts[i].separator == '!') return;
    if (e.parts.size() >= 2) {
      // A qualifier unknown to the scopes is kept as written, so the use still carries a source
      // name.
      const std::string table = qualified_table(e.parts[0].text).value_or(e.parts[0].text);
      add(output, table, e.parts[1].text, role);
      return;
    }
    const std::string& column = e.parts[0].text;
    const std::string key = to_lower_utf8(column);
    // Declared parameters win over columns of the same name, but only for unqualified names; the
    // qualified case has returned by now.
    for (const auto& p : parameters)
      if (p == key) return;
    // The innermost scope with a table that has the column.
    bool all_known = true;
    // A table known to have the column wins even when others in its scope are unknown, and the
    // first in FROM order is taken if several have it. Failing that, the search moves outward.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      std::string found;
      int unknown = 0;
      for (const auto& t : s->tables) {
        const std::optional<bool> has = lookup_(t, column);
        if (!has) ++unknown;
        else if (*has && found.empty()) found = t;
      }
      if (!found.empty()) {
        add(output, found, column, role);
        return;
      }
      // A sole table whose columns are unknown is presumed to own the name. With two tables and
      // one unknown, no such guess is made, and unless an outer scope resolves it the use ends up
      // with an empty source.
      if (unknown == 1 && s->tables.size() == 1) {
        add(output, s->tables.front(), column, role);
        return;
      }
      if (unknown > 0) all_known = false;
    }
    if (!all_known) add(output, "", column, role);
  }

  void star(const Expr& e, const std::string& output, ColumnRole role) {
    if (!e.parts.empty()) {
      add(output, qualified_table(e.parts[0].text).value_or(e.parts[0].text), "*", role);
      return;
    }
    if (scopes.empty()) return;
    // A bare star gives one use per table of the innermost scope, so SELECT * FROM A, B records
    // A.* and B.*.
    for (const auto& t : scopes.back().tables) add(output, t, "*", role);
  }
};

}  // namespace

std::vector<ColumnUse> column_uses(const Statement& st, const ColumnLookup& lookup) {
  std::vector<ColumnUse> out;
  Reader r(lookup, out);
  for (const auto& p : st.parameters)
    if (!p.name.empty() && p.name.size() == 1) r.parameters.push_back(to_lower_utf8(p.name[0].text));
  switch (st.kind) {
    case Statement::Kind::Select:
      if (st.query) r.query(*st.query, ColumnRole::Output, false);
      break;
    case Statement::Kind::Crosstab: {
      if (!st.query || st.query->terms.empty()) break;
      const Select& s = st.query->terms.front();
      // query() pushes and pops scopes itself, so TRANSFORM and PIVOT, which stand outside the
      // SELECT, each need the first SELECT's scope pushed around them.
      r.scopes.push_back(Reader::scope_of(s));
      r.expr(*st.transform, st.transform_alias.empty() ? "Value" : st.transform_alias, ColumnRole::Output);
      r.scopes.pop_back();
      r.query(*st.query, ColumnRole::Output, false);
      r.scopes.push_back(Reader::scope_of(s));
      r.expr(*st.pivot, "", ColumnRole::Group);
      r.scopes.pop_back();
      break;
    }
    case Statement::Kind::Insert: {
      const std::string target = st.target.empty() ? "" : st.target.back().text;
      std::vector<std::string> columns;
      for (const auto& c : st.columns) columns.push_back(c.back().text);
      // INSERT INTO T (a) SELECT x FROM S gives an Insert use of T.a here and, from the select
      // below, an Output use of S.x feeding a.
      for (const auto& c : columns) r.add(c, target, c, ColumnRole::Insert);
      if (st.query && !st.query->terms.empty()) {
        const Select& s = st.query->terms.front();
        // Without a column list, the SELECT's own names are the target's columns.
        std::vector<std::string> targets = columns;
        if (targets.empty()) {
          int unnamed = 0;
          for (const auto& item : s.items) {
            targets.push_back(Reader::item_name(item, unnamed));
            r.add(targets.back(), target, targets.back(), ColumnRole::Insert);
          }
        }
        // Every term of a union fills the same target columns by position, so all of them receive
        // the list built from the first.
        for (size_t i = 0; i < st.query->terms.size(); ++i) r.select(st.query->terms[i], ColumnRole::Output, false, targets);
      }
      // No scope is pushed here, so an unqualified name among the values yields no use.
      for (size_t i = 0; i < st.values.size(); ++i) r.expr(*st.values[i], i < columns.size() ? columns[i] : "", ColumnRole::Output);
      break;
    }
    case Statement::Kind::Update: {
      r.scopes.push_back(Reader::scope_of(st.tables));
      for (const auto& t : st.tables) r.table(*t, ColumnRole::Join);
      for (const auto& a : st.set) {
        // The written column is known only once the target has been resolved, so a second Reader
        // collects it apart and the result is copied into the column field. For SET o.Total =
        // o.Qty over Orders AS o, the uses are an Update of Orders.Total and an Output of
        // Orders.Qty, both feeding Total.
        std::vector<ColumnUse> written;
        Reader w(lookup, written);
        w.scopes = r.scopes;
        w.expr(*a.target, "", ColumnRole::Update);
        for (auto& u : written) {
          u.column = u.source_column;
          out.push_back(u);
        }
        const std::string column = a.target->parts.empty() ? "" : a.target->parts.back().text;
        r.expr(*a.value, column, ColumnRole::Output);
      }
      if (st.where) r.expr(*st.where, "", ColumnRole::Filter);
      r.scopes.pop_back();
      break;
    }
    case Statement::Kind::Delete: {
      // The uses recorded are the columns read to choose the rows; the deletion itself adds none.
      r.scopes.push_back(Reader::scope_of(st.from));
      for (const auto& t : st.from) r.table(*t, ColumnRole::Join);
      if (st.where) r.expr(*st.where, "", ColumnRole::Filter);
      r.scopes.pop_back();
      break;
    }
    default: break;
  }
  return out;
}

// Puts all the tables in a single scope under their own names, without aliases or parameters. With
// just one table of unknown columns, unqualified names are attributed to it.
std::vector<ColumnUse> expression_uses(const Expr& expr, const std::vector<std::string>& tables,
                                       const std::string& output, ColumnRole role, const ColumnLookup& lookup) {
  std::vector<ColumnUse> out;
  Reader r(lookup, out);
  Scope scope;
  for (const auto& t : tables) {
    scope.by_name[to_lower_utf8(t)] = t;
    scope.tables.push_back(t);
  }
  r.scopes.push_back(std::move(scope));
  r.expr(expr, output, role);
  return out;
}

// A union takes its names from its first SELECT. The naming and the counter are those select()
// uses, so the results match the outputs in column_uses.
std::vector<std::string> output_names(const Statement& st) {
  std::vector<std::string> out;
  if ((st.kind != Statement::Kind::Select && st.kind != Statement::Kind::Crosstab) || !st.query ||
      st.query->terms.empty())
    return out;
  int unnamed = 0;
  for (const auto& item : st.query->terms.front().items) out.push_back(Reader::item_name(item, unnamed));
  return out;
}

}  // namespace tarnwick::access_sql
