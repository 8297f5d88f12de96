#pragma once
// The catalogue of migration rules: what in an Access application will not
// survive a move to a server database and a new front end. Each rule has a
// target (`all`, `sqlserver`, `postgresql`), a category, a severity, a French
// title and advice, and the hours one occurrence costs by default (the effort
// model may override them). docs/migration-rules.md documents every rule.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::migration {

struct Rule {
  const char* id;
  const char* target;    // all, sqlserver, postgresql
  const char* category;  // schema, query, form_report, vba, macro, link, data
  const char* severity;  // bloquant, a_reprendre, info
  const char* title;
  const char* advice;
  double effort_hours;
  // How the rule's work meets the two scenarios of the estimate (set from
  // the lists of rules.cpp): the rewrite of its object already does it (the
  // new front end is written without Declare, DAO or built SQL), and it is
  // needed when the Access front end stays on tables linked to the server.
  bool covered_by_rewrite = false;
  bool upsizing = false;
};

// Every rule, in catalogue order.
const std::vector<Rule>& rule_catalogue();
// The rule with this id, or nullptr.
const Rule* find_rule(std::string_view id);
// Whether a rule applies when migrating to `target`.
bool applies_to(const Rule& rule, std::string_view target);

// The targets `assess` knows, and the categories in display order.
bool known_target(std::string_view target);
const std::vector<std::string>& categories();
// French label of a category and of a severity.
std::string category_label(std::string_view category);
std::string severity_label(std::string_view severity);

}  // namespace tarnwick::migration
