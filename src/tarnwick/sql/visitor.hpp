#pragma once
// A walk over a tree, node by node in text order: each query, each SELECT,
// each table expression and each expression is shown to the visitor before
// its children. Subqueries (in FROM, in conditions, in the select list) are
// walked where they stand.
#include "tarnwick/sql/tree.hpp"

namespace tarnwick::access_sql {

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void on_query(const Query&) {}
  virtual void on_select(const Select&) {}
  virtual void on_table(const TableExpr&) {}
  virtual void on_expr(const Expr&) {}
};

void walk(const Statement& statement, Visitor& visitor);
void walk(const Query& query, Visitor& visitor);
void walk(const TableExpr& table, Visitor& visitor);
void walk(const Expr& expr, Visitor& visitor);

}  // namespace tarnwick::access_sql
