#pragma once
// Action SQL written literally in VBA (the lines the rule vba_action_sql
// finds, run on the line or kept for later): each statement listed with its
// module and line, assembled from the line's literals, the VBA values
// concatenated into it made parameters ($1, $2...), translated, and tried
// on the server in a savepoint rolled back (a dry run: it compiles, and how
// many rows it would touch, its parameters Null).
#include <string>
#include <vector>

#include "tarnwick/pgtrial/estate.hpp"
#include "tarnwick/pgtrial/plan.hpp"
#include "tarnwick/pgtrial/query_functions.hpp"

namespace tarnwick::pgtrial {

// One statement of a line of code: the Access SQL with a placeholder [@n]
// for each VBA value concatenated into it (the quotes or # around a value
// dropped: the parameter is the value), and the VBA text of each value.
struct CodeStatement {
  bool ok = false;
  std::string sql;
  std::vector<std::string> values;  // the VBA expression each [@n] stands for
  std::string reason;               // French, when not ok
};

// `code`: the logical line's code part (each literal reduced to ""), and its
// literals in order, as lineage::walk_vba gives them.
CodeStatement assemble_code_statement(const std::string& code, const std::vector<std::string>& literals);

// One step (vba_sql) per action statement of the database's modules.
std::vector<Step> vba_action_steps(const Database& d, const std::string& schema, const std::string& text_schema,
                                   const NameContext& context);

}  // namespace tarnwick::pgtrial
