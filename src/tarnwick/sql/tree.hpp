#pragma once
// The parse tree of one Access SQL statement: statements, queries (SELECT
// terms joined by UNION), table expressions and expressions. Every node
// keeps the byte span it was read from; the printed form (printer.hpp)
// ignores spans, so two trees are equal when their dumps are.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::access_sql {

struct Query;
struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
using QueryPtr = std::unique_ptr<Query>;

// One part of a dotted or banged name: T.C, [Forms]![F]![C], Forms!F!C.
struct NamePart {
  std::string text;      // without its brackets
  bool bracketed = false;
  char separator = 0;    // '.' or '!' before this part; 0 on the first
};

struct Expr {
  enum class Kind {
    String,      // text: the literal's content; quote: its mark
    Number,      // text as written
    Date,        // text: between the # marks
    Null,        // NULL
    Boolean,     // text: TRUE or FALSE (upper-case)
    Name,        // parts: a column, a parameter, a form reference
    Star,        // parts: the qualifier of T.* (empty for *)
    Call,        // parts: the function's name; args: its arguments; text: DISTINCT when Count(DISTINCT x)
    Unary,       // text: NOT, - or +; args[0]
    Binary,      // text: the operator (= <> < <= > >= + - * / \ ^ & MOD AND OR XOR EQV IMP LIKE ALIKE); args[0], args[1]
    Between,     // args: value, low, high; negated
    InList,      // args: value, then the list; negated
    InQuery,     // args[0]: value; query; negated
    IsNull,      // args[0]; negated for IS NOT NULL
    Exists,      // query; negated
    Quantified,  // text: ANY, SOME or ALL; query
    Subquery,    // query: a scalar subquery
    Paren,       // args[0]: a parenthesised expression
  };
  Kind kind = Kind::Null;
  std::string text;
  char quote = 0;
  bool negated = false;
  std::vector<NamePart> parts;
  std::vector<ExprPtr> args;
  QueryPtr query;
  size_t begin = 0, end = 0;
  size_t op_begin = 0;  // Binary: the operator as written (NOT of NOT LIKE included)
  int height = 0;  // operators on the longest path below (bounded by the parser)
};

// A table expression: a named table or query, a subquery, or a join.
struct TableExpr {
  enum class Kind { Table, Subquery, Join };
  Kind kind = Kind::Table;
  std::vector<NamePart> name;  // Table: owner.table, [;DATABASE=...].table; the table is the last part
  std::string in_database;     // Table: the file of "T IN 'file'"
  QueryPtr query;              // Subquery
  std::string alias;           // Table and Subquery
  std::string join;            // Join: INNER, LEFT, RIGHT (OUTER dropped)
  std::unique_ptr<TableExpr> left, right;
  ExprPtr on;                  // Join
  size_t begin = 0, end = 0;
  size_t name_end = 0;         // Table: end of its name, before IN and the alias
  size_t lead_begin = 0;       // Table: the FROM or JOIN right before its name, else its begin
};
using TableExprPtr = std::unique_ptr<TableExpr>;

struct SelectItem {
  ExprPtr expr;
  std::string alias;  // after AS
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

// SELECT ... INTO target [IN 'file'] (make-table).
struct IntoTarget {
  std::vector<NamePart> name;
  std::string in_database;
  size_t begin = 0;  // INTO
  size_t name_end = 0;
  size_t from_end = 0;  // end of the FROM that follows, else of the name
};

// One SELECT.
struct Select {
  std::string quantifier;  // "", DISTINCT, DISTINCTROW or ALL
  size_t quantifier_begin = 0;
  std::string top;         // the number of TOP n
  bool top_percent = false;
  std::vector<SelectItem> items;
  std::unique_ptr<IntoTarget> into;
  std::vector<TableExprPtr> from;  // comma-separated table expressions
  std::string from_database;       // FROM ... IN 'file' after the table expressions
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  ExprPtr having;
  bool owner_access = false;  // WITH OWNERACCESS OPTION
  size_t begin = 0, end = 0;
};

// SELECT terms joined by UNION [ALL], and the ORDER BY of the whole.
struct Query {
  std::vector<Select> terms;
  std::vector<bool> union_all;  // one per term after the first
  std::vector<OrderItem> order_by;
  size_t begin = 0, end = 0;
};

struct Parameter {
  std::vector<NamePart> name;  // one part, or a form reference: [Forms]![F]![C]
  std::string type;  // as written, with its size: Text (255), DateTime
};

struct Assignment {
  ExprPtr target;  // a column name
  ExprPtr value;
};

struct Statement {
  enum class Kind { Select, Crosstab, Insert, Update, Delete, Ddl, PassThrough };
  Kind kind = Kind::Select;
  std::vector<Parameter> parameters;
  std::vector<std::string> comments;  // kept whole, in text order
  size_t begin = 0;       // the statement's first word, after PARAMETERS
  size_t target_end = 0;  // Insert: end of the target's name
  size_t set_end = 0;     // Update: end of SET

  // Select, Crosstab (the SELECT between TRANSFORM and PIVOT), Insert ... SELECT
  QueryPtr query;

  // Crosstab
  ExprPtr transform;
  std::string transform_alias;  // TRANSFORM Sum(x) AS alias
  ExprPtr pivot;
  std::vector<ExprPtr> pivot_in;

  // Insert
  std::vector<NamePart> target;
  std::string target_database;  // INSERT INTO T IN 'file'
  std::vector<std::vector<NamePart>> columns;
  std::vector<ExprPtr> values;  // INSERT ... VALUES

  // Update: tables (a join in Access's joined form), SET, WHERE
  std::vector<TableExprPtr> tables;
  std::vector<Assignment> set;
  ExprPtr where;

  // Delete: the items between DELETE and FROM (*, T.*), then FROM and WHERE
  std::vector<ExprPtr> delete_items;
  std::vector<TableExprPtr> from;

  // Ddl: the verb and object (CREATE TABLE, ALTER TABLE, DROP INDEX...), the
  // object named, the table of an index, and the rest in words
  std::string ddl_verb;
  std::vector<NamePart> ddl_name;
  std::vector<NamePart> ddl_table;
  std::string ddl_body;

  // PassThrough: the text as stored
  std::string text;
};

}  // namespace tarnwick::access_sql
