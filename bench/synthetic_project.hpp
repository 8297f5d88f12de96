/*
 * Writes a project file filled with random but repeatable rows, and supplies the clock its callers
 * time their work with. The schema comes from ProjectStore; the rows then go in through prepared
 * statements on a second connection, inside one transaction. The order of the sections matters,
 * because each draws names from those before it: tables feed queries, forms, macros and modules,
 * queries feed forms and macros, and forms feed macros and modules. A single generator with a
 * fixed seed drives every choice, so adding, removing or moving one draw changes all the data
 * after it.
 */
#pragma once
// A synthetic project file of a given object count, shared by the analysis
// benchmarks (bench_analysis_scaling, bench_assess_scaling). The VBA volume is
// 200 bytes per object (20 MB at 100,000 objects).
//
// The generator builds what a client estate looks like: families of tables
// with near-identical column sets, queries of every action kind, forms on
// tables and queries, modules of VBA with declarations, calls (and uncalled
// procedures), transfers, recordsets and RunSQL, macros, and form edges.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/storage/store.hpp"

namespace bench {

using namespace tarnwick;

// Process CPU time: the machine this runs on is often shared, and wall time
// then mostly measures the neighbours. Both are printed.
struct Clock {
  std::chrono::steady_clock::time_point wall;
  std::clock_t cpu;
  static Clock now() { return {std::chrono::steady_clock::now(), std::clock()}; }
};
struct Elapsed {
  double wall, cpu;
};
// Reads both clocks against one starting point. The cast comes before the division to keep the
// fraction: with 1,000,000 ticks per second, 1,500,000 ticks give 1.5 s.
inline Elapsed seconds_since(const Clock& t) {
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t.wall).count(),
          static_cast<double>(std::clock() - t.cpu) / CLOCKS_PER_SEC};
}

// objects counts the rows inserted through add, columns included, but not sources or edges.
// vba_bytes counts module code alone, without query SQL or macro text.
struct Generated {
  size_t objects = 0;
  size_t vba_bytes = 0;
};

// The target sets the shares and is not met exactly, since the number of columns depends on random
// draws. Callers that need the real count should take it from the result.
inline Generated generate(const std::string& path, size_t target_objects) {
  std::mt19937_64 rng(1234);
  // Returns a value from 0 to n - 1. n must be above zero, as the remainder by zero is undefined.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // The temporary store is destroyed at the end of this statement, before the file is opened again
  // below.
  storage::ProjectStore(path).init("Bench");
  sql::Db db(path, false);
  // SQLite no longer waits for the disk. A power cut could corrupt the file, which can simply be
  // generated again.
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN");
  auto src = db.prepare(
      "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, scan_status) "
      "VALUES (?, ?, 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')");
  // One source per 1,000 objects and at least one, so 2,500 objects give 2. Later sections choose
  // a source as 1 + pick(n_sources), which relies on the ids running from 1 in a table that starts
  // empty.
  const size_t n_sources = std::max<size_t>(1, target_objects / 1000);
  for (size_t s = 0; s < n_sources; ++s) {
    // SQLite rejects new bindings on a statement that has been stepped and not reset, so each
    // reuse begins with a reset.
    src.reset();
    src.bind(1, "Base" + std::to_string(s)).bind(2, "Base" + std::to_string(s) + ".accdb");
    src.run();
  }
  auto obj = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
      "VALUES (?, ?, ?, lower(?), ?, ?, ?)");
  Generated g;
  // Inserts one object, counts it and returns its rowid. The name is bound twice, as written and
  // as the input of lower(), which by default folds ASCII letters only; the generated names are
  // all ASCII.
  auto add = [&](std::int64_t source, const char* kind, const std::string& name, std::optional<std::int64_t> parent,
                 std::optional<std::string> props, std::optional<std::string> content) {
    obj.reset();
    obj.bind(1, source).bind(2, kind).bind(3, name).bind(4, name).bind(5, parent).bind(6, props).bind(7, content);
    obj.run();
    ++g.objects;
    return db.last_insert_id();
  };
  auto edge = db.prepare("INSERT INTO edges (source_obj_id, target_obj_id, edge_kind, confidence) VALUES (?, ?, 'uses_table', 1.0)");

  // Shares of the object count: columns ~51%, tables 6%, queries 20%, forms 8%,
  // reports 4%, macros 3%, modules 7%.
  const size_t n_tables = target_objects * 6 / 100;
  const size_t n_queries = target_objects * 20 / 100;
  const size_t n_forms = target_objects * 8 / 100;
  const size_t n_reports = target_objects * 4 / 100;
  const size_t n_macros = target_objects * 3 / 100;
  const size_t n_modules = target_objects * 7 / 100;
  const size_t vba_budget = target_objects * 200;

  static const char* kWords[] = {"id", "code", "libelle", "date_creation", "date_modif", "montant", "quantite",
                                 "client_id", "statut", "commentaire", "nom", "prenom", "adresse", "ville", "cp",
                                 "tel", "email", "taux", "remise", "tva", "devise", "pays", "actif", "ordre"};
  // About one family per six tables, so 6,000 tables share 1,000 column sets. Tables draw their
  // family at random, which makes six an average and not a fixed size.
  std::vector<std::vector<std::string>> families(std::max<size_t>(1, n_tables / 6));
  for (size_t f = 0; f < families.size(); ++f) {
    // Gives 5 to 12 columns.
    size_t width = 5 + pick(8);
    // The name carries the family and the position, as in code_7_2. A word drawn twice in a family
    // therefore gives two distinct columns, and no name is shared between families.
    for (size_t c = 0; c < width; ++c)
      families[f].push_back(std::string(kWords[pick(std::size(kWords))]) + "_" + std::to_string(f) + "_" +
                            std::to_string(c));
  }
  std::vector<std::string> table_names;
  std::vector<std::int64_t> table_ids;
  for (size_t t = 0; t < n_tables; ++t) {
    std::int64_t source = static_cast<std::int64_t>(1 + pick(n_sources));
    std::string name = "tbl" + std::to_string(t);
    bool linked = pick(10) == 0;
    // The JSON is assembled by hand, which works because names such as tbl12 need no escaping. The
    // whole chain of additions belongs to the linked branch; a local table gets the last literal
    // alone.
    std::string props = linked ? R"({"link_type": "linked_odbc", "linked": true, "source_kind": "ODBC", )"
                                 R"("connect": "ODBC;DSN=Prod;UID=app;PWD=x;DATABASE=ERP", "source_table": "dbo.)" +
                                     name + R"(", "source_db": "DSN=Prod/DATABASE=ERP"})"
                               : R"({"link_type": "local", "linked": false, "row_count": 100})";
    std::int64_t id = add(source, "table", name, std::nullopt, props, std::nullopt);
    // table_names and table_ids must grow together, since the forms use one index for both.
    table_names.push_back(name);
    table_ids.push_back(id);
    const auto& fam = families[pick(families.size())];
    for (size_t c = 0; c < fam.size(); ++c) {
      if (pick(12) == 0) continue;  // near duplicates: a column dropped here and there
      add(source, "column", fam[c], id, R"({"type": "Text", "size": 50, "nullable": true, "ordinal": 1, "source": "dao"})",
          std::nullopt);
    }
    // One table in four gets a column of its own. With the dropped columns above, this makes
    // tables of a family similar but often not identical.
    if (pick(4) == 0) add(source, "column", "extra_" + std::to_string(t), id, std::nullopt, std::nullopt);
  }
  auto table = [&] { return table_names[pick(table_names.size())]; };

  std::vector<std::string> query_names;
  for (size_t q = 0; q < n_queries; ++q) {
    std::string sql;
    // Six equally likely shapes: append, update, delete, make-table over several lines, a
    // parameter declaration that names no table, and a select with a join. Some put the table name
    // in brackets, so both spellings occur.
    switch (pick(6)) {
      case 0: sql = "INSERT INTO " + table() + " SELECT * FROM " + table() + " INNER JOIN [" + table() + "] ON a.id = b.id"; break;
      case 1: sql = "UPDATE " + table() + " SET statut = 1 WHERE id IN (SELECT id FROM " + table() + ")"; break;
      case 2: sql = "DELETE * FROM [" + table() + "] WHERE date_creation < #2020-01-01#"; break;
      case 3: sql = "SELECT code, montant\r\nINTO tmp" + std::to_string(q) + "\r\nFROM " + table(); break;
      case 4: sql = "PARAMETERS [x] Text;"; break;
      default: sql = "SELECT t.*, u.nom FROM " + table() + " AS t LEFT JOIN " + table() + " AS u ON t.id = u.id ORDER BY 1"; break;
    }
    std::string name = "qry" + std::to_string(q);
    query_names.push_back(name);
    add(static_cast<std::int64_t>(1 + pick(n_sources)), "query", name, std::nullopt, std::nullopt, sql);
  }

  std::vector<std::string> form_names;
  for (size_t f = 0; f < n_forms; ++f) {
    size_t ti = pick(table_names.size());
    // Half the forms name the table at ti as their record source, the others a random query. The
    // edge added below points to table ti in both cases.
    std::string rs = pick(2) ? table_names[ti] : query_names[pick(query_names.size())];
    std::string name = "frm" + std::to_string(f);
    form_names.push_back(name);
    std::int64_t id = add(static_cast<std::int64_t>(1 + pick(n_sources)), "form", name, std::nullopt,
                          R"({"record_source": ")" + rs + R"(", "controls_count": 2})",
                          R"([{"name": "txtCode", "type": 109, "source": "code"}, {"name": "cmdOk", "type": 104, "source": ""}])");
    edge.reset();
    edge.bind(1, id).bind(2, table_ids[ti]);
    edge.run();
  }
  for (size_t r = 0; r < n_reports; ++r)
    add(static_cast<std::int64_t>(1 + pick(n_sources)), "report", "rpt" + std::to_string(r), std::nullopt, std::nullopt,
        std::nullopt);
  for (size_t m = 0; m < n_macros; ++m) {
    // The text mixes two notations: a Begin/End block with quoted values, then plain Action and
    // Argument lines.
    std::string text = "Version =196611\nBegin\n    Action =\"OpenQuery\"\n    Argument =\"" +
                       query_names[pick(query_names.size())] + "\"\nEnd\nAction = OpenForm\nArgument = " +
                       form_names[pick(form_names.size())] + "\nAction = TransferSpreadsheet\nArgument = acExport\n"
                       "Argument = 10\nArgument = " + table() + "\nArgument = C:\\out\\m" + std::to_string(m) + ".xlsx\n";
    add(static_cast<std::int64_t>(1 + pick(n_sources)), "macro", "mcr" + std::to_string(m), std::nullopt, std::nullopt, text);
  }

  // Modules share the VBA budget; procedures call earlier ones, some never called.
  size_t proc = 0;
  // 100,000 objects give 20,000,000 / 7,000 = 2,857 bytes per module. The loop below adds whole
  // procedures until that size is reached, so a module usually ends a little above it.
  const size_t per_module = vba_budget / std::max<size_t>(1, n_modules);
  for (size_t m = 0; m < n_modules; ++m) {
    std::string code = "Option Compare Database\r\nOption Explicit\r\n\r\n";
    while (code.size() < per_module) {
      std::string name = (pick(2) ? "Calc" : "Load") + std::to_string(proc);
      bool fn = pick(2);
      // Two procedures in three are Public, since pick(3) is nonzero for 1 and 2.
      code += std::string(pick(3) ? "Public " : "Private ") + (fn ? "Function " : "Sub ") + name + "(ByVal id As Long)" +
              (fn ? " As Double" : "") + "\r\n";
      code += "    Dim rs As DAO.Recordset\r\n    Dim total As Double\r\n    ' Calcul du montant pour l'identifiant\r\n";
      switch (pick(5)) {
        case 0: code += "    Set rs = CurrentDb.OpenRecordset(\"" + table() + "\")\r\n    rs.AddNew\r\n    rs!montant = total\r\n    rs.Update\r\n"; break;
        case 1: code += "    DoCmd.TransferText acExportDelim, , \"" + table() + "\", \"C:\\export\\f" + std::to_string(proc) + ".csv\", True\r\n"; break;
        case 2: code += "    DoCmd.RunSQL \"UPDATE " + table() + " SET statut = 2 WHERE id = \" & id\r\n"; break;
        case 3: code += "    DoCmd.OpenForm \"" + form_names[pick(form_names.size())] + "\"\r\n"; break;
        default: code += "    Set rs = CurrentDb.OpenRecordset(\"SELECT * FROM " + table() + " WHERE id = \" & id)\r\n"; break;
      }
      // The guard on proc comes first because pick(0) is undefined. About three procedures in four
      // contain a call, to a number lower than their own. If that number was given to a Load
      // procedure, the called name matches none.
      if (proc > 0 && pick(4) != 0) code += "    total = total + Calc" + std::to_string(pick(proc)) + "(id)\r\n";
      code += "    If total > 1000 Then\r\n        MsgBox \"Montant eleve\", vbInformation\r\n    End If\r\n";
      code += std::string("End ") + (fn ? "Function" : "Sub") + "\r\n\r\n";
      ++proc;
    }
    g.vba_bytes += code.size();
    add(static_cast<std::int64_t>(1 + pick(n_sources)), "module", "mod" + std::to_string(m), std::nullopt,
        R"({"lines": 100, "vbe_type": 1})", code);
  }
  db.exec("COMMIT");
  return g;
}

}  // namespace bench
