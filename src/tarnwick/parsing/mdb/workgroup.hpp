#pragma once
// Workgroup information files (.mdw, "Jet System DB" in the header): the
// user and group accounts of Access user-level security, kept in
// MSysAccounts. They hold no application to audit.
#include <string>

namespace tarnwick::mdb {

class Database;

struct WorkgroupAccounts {
  long long users = 0;   // accounts with FGroup 0, the engine's own two left out
  long long groups = 0;  // accounts with FGroup set (Admins, Users, ...)
};

// Throws MdbError when MSysAccounts cannot be read.
WorkgroupAccounts read_workgroup_accounts(const Database& db);

// The French text that says what the file is, for the scan's error and
// source: "Fichier de groupe de travail Access ... : 5 utilisateurs, 2 groupes ...".
std::string workgroup_message(const std::string& path, const WorkgroupAccounts& accounts);

}  // namespace tarnwick::mdb
