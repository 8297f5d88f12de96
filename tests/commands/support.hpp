#pragma once
// Shared by the command tests: a small project with one row or more in each
// kind of table, the command run on a captured console, file bytes.
#include <fstream>
#include <sstream>
#include <string>

#include "lineage/project_fixture.hpp"
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::testing {

struct CommandRun {
  int status = 0;
  std::string out;
  std::string err;
};

template <class F>
CommandRun run_command(F&& command, const cli::Args& args) {
  CaptureConsole console;
  CommandRun r;
  r.status = command(args, console);
  r.out = console.out_text();
  r.err = console.err_text();
  return r;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ventes: a local table with two columns, a query, a form on the table
// with a control list, a module; a uses_table edge; migrated, with one
// lineage row and one finding.
inline void fill_sample(TempProject& p) {
  const auto src = p.source("Ventes");
  const auto clients = p.table(src, "Clients", {"Id", "Nom"}, R"({"link_type": "local", "linked": false, "row_count": 3})");
  p.object(src, "query", "qClients", std::nullopt, "SELECT * FROM Clients;");
  const auto form = p.object(src, "form", "fClients", R"({"record_source": "Clients", "controls_count": 1})",
                             R"([{"name": "txtNom", "type": 109, "source": "Nom"}])");
  p.object(src, "module", "Module1", R"({"lines": 2, "vbe_type": 1})", "Option Explicit\nSub A()");
  p.edge(form, clients);
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
  auto db = p.open();
  db.exec("INSERT INTO object_io (object_id, direction, mechanism, target, evidence) VALUES (" + std::to_string(form) +
          ", 'input', 'user_form', 'Clients', 'RecordSource=Clients')");
  db.exec("CREATE TABLE IF NOT EXISTS findings (id INTEGER PRIMARY KEY AUTOINCREMENT, detector TEXT NOT NULL, "
          "severity TEXT NOT NULL DEFAULT 'info', object_id INTEGER, object_name TEXT, object_kind TEXT, "
          "title TEXT NOT NULL, detail TEXT, related_ids TEXT, created_at TEXT DEFAULT (datetime('now')))");
  db.exec("INSERT INTO findings (detector, severity, object_id, object_name, object_kind, title, related_ids) VALUES "
          "('orphan_object', 'info', 1, 'Clients', 'table', 'Table orpheline', '')");
}

}  // namespace tarnwick::testing
