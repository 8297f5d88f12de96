#include "tarnwick/parsing/mdb/workgroup.hpp"

#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/names.hpp"

namespace tarnwick::mdb {

WorkgroupAccounts read_workgroup_accounts(const Database& db) {
  WorkgroupAccounts a;
  const TableData accounts = db.read_table("MSysAccounts");
  if (accounts.column_index("Name") < 0 || accounts.column_index("FGroup") < 0)
    throw MdbError("MSysAccounts sans colonnes Name et FGroup");
  for (size_t r = 0; r < accounts.rows.size(); ++r) {
    const std::string& name = accounts.at(r, "Name").text;
    if (accounts.at(r, "FGroup").as_int() != 0) {
      ++a.groups;
    } else if (!iequals(name, "Engine") && !iequals(name, "Creator")) {
      // Engine and Creator are the database engine's own accounts: Access
      // never shows them and nobody logs in with them.
      ++a.users;
    }
  }
  return a;
}

std::string workgroup_message(const std::string& path, const WorkgroupAccounts& a) {
  return "Fichier de groupe de travail Access (securite des utilisateurs), pas une base de donnees d'application : '" +
         path + "' definit " + std::to_string(a.users) + " utilisateur(s) et " + std::to_string(a.groups) +
         " groupe(s) ; aucun objet a auditer (les bases qui l'utilisent sont a scanner a part)";
}

}  // namespace tarnwick::mdb
