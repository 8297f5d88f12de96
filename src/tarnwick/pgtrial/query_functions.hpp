#pragma once
// A saved query as what PostgreSQL can hold of it: a view (SELECT, UNION,
// crosstab), a function returning a table (a query with parameters or form
// references, one argument each), or a function for an action query
// (append, update, delete, make-table) created, not run, and tried once in
// a savepoint rolled back. A query none of these fit is left out with its
// reason.
#include <string>
#include <unordered_map>

#include "tarnwick/pgtrial/estate.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/query_sql.hpp"

namespace tarnwick::pgtrial {

// The names a translation reads (see translate_query).
struct NameContext {
  std::unordered_map<std::string, std::string> names;
  std::unordered_map<std::string, std::string> unavailable;
  TableColumns columns;
  ColumnTypes types;  // each table's columns' Access types
  ComplexColumns complex;  // the tables of multi-valued and attachment columns
};

// The schemas a function looks its names up in (the database's, then the
// citext type's), as a SET search_path value.
std::string function_search_path(const std::string& schema, const std::string& text_schema);

// A parameter's PostgreSQL type: the one PARAMETERS declares; for a form
// reference without a declaration, the type of the field its control is
// bound to in the form's record source; else text. `text_type` is the type
// of text (citext where the trial has it, so that text compares as the
// columns do).
std::string parameter_type(const RoutineParameter& p, const Database& d, const std::string& text_type);

// The step of one query of `d` (step view, function or action_query), its
// statements written or its reason given; `tr` is its translation.
Step query_step(const Database& d, const std::string& schema, const std::string& text_schema, const Query& q,
                const RoutineTranslation& tr, const NameContext& context);

}  // namespace tarnwick::pgtrial
