#include "tarnwick/sql/visitor.hpp"

namespace tarnwick::access_sql {

namespace {

void walk_all(const std::vector<ExprPtr>& list, Visitor& v) {
  for (const auto& e : list)
    if (e) walk(*e, v);
}

void walk_tables(const std::vector<TableExprPtr>& list, Visitor& v) {
  for (const auto& t : list) walk(*t, v);
}

}  // namespace

void walk(const Expr& e, Visitor& v) {
  v.on_expr(e);
  walk_all(e.args, v);
  if (e.query) walk(*e.query, v);
}

void walk(const TableExpr& t, Visitor& v) {
  v.on_table(t);
  if (t.query) walk(*t.query, v);
  if (t.left) walk(*t.left, v);
  if (t.right) walk(*t.right, v);
  if (t.on) walk(*t.on, v);
}

void walk(const Query& q, Visitor& v) {
  v.on_query(q);
  for (const auto& s : q.terms) {
    v.on_select(s);
    for (const auto& item : s.items) walk(*item.expr, v);
    walk_tables(s.from, v);
    if (s.where) walk(*s.where, v);
    walk_all(s.group_by, v);
    if (s.having) walk(*s.having, v);
  }
  for (const auto& o : q.order_by) walk(*o.expr, v);
}

void walk(const Statement& st, Visitor& v) {
  if (st.transform) walk(*st.transform, v);
  walk_tables(st.tables, v);
  for (const auto& a : st.set) {
    walk(*a.target, v);
    walk(*a.value, v);
  }
  walk_all(st.delete_items, v);
  walk_tables(st.from, v);
  if (st.query) walk(*st.query, v);
  walk_all(st.values, v);
  if (st.where) walk(*st.where, v);
  if (st.pivot) walk(*st.pivot, v);
  walk_all(st.pivot_in, v);
}

}  // namespace tarnwick::access_sql
