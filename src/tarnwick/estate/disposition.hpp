#pragma once
// What to do with each application family: migrer, reecrire, conserver or
// retirer, with the reasons that led there. The rules, first match wins
// (docs/estate.md):
//   1. a back end linked by front ends of two families or more: migrer,
//      first wave ("base dorsale partagee par <n> applications");
//   2. every member dormant and the family has copies or versions: retirer;
//   3. no object that describes an application (empty database): retirer;
//   4. every member dormant: conserver (archive read-only);
//   5. the application lives in its screens and code (VBA lines at least
//      REWRITE_VBA_LINES, or forms and reports at least REWRITE_SCREENS):
//      reecrire;
//   6. otherwise: migrer.
// Further facts (a missing back end, ODBC servers) are added to the reasons.
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::estate {

inline constexpr long long REWRITE_VBA_LINES = 2000;
inline constexpr long long REWRITE_SCREENS = 20;

struct FamilyFacts {
  int members = 1;
  bool all_dormant = false;
  int months_idle = 0;     // of the most recent member
  int dormant_months = 24;  // the setting
  int linking_families = 0;  // other families whose front ends link to the master
  bool unread = false;       // the master could not be read by the scan
  long long objects = 0;     // fingerprinted objects of the master
  long long vba_lines = 0;
  long long screens = 0;  // forms and reports
  std::vector<std::string> missing_back_ends;  // stored paths not found in the project
  std::vector<std::string> servers;            // ODBC server / database texts
  int outside_files = 0;                       // spreadsheets, text files, SharePoint lists
};

struct Disposition {
  std::string action;  // migrer, reecrire, conserver, retirer
  std::optional<int> wave;
  std::vector<std::string> reasons;
};

Disposition decide(const FamilyFacts& f);

}  // namespace tarnwick::estate
