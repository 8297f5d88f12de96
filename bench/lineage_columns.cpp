// Object and column lineage (lineage::detect_all: object_io, and column_io
// where the build has it) on a synthetic estate whose queries, record
// sources, bound controls and VBA strings name columns: tables with their
// columns, select queries with joins, aliases, expressions, conditions,
// grouping and order, queries on queries, crosstabs, action queries, forms
// and reports on tables, queries and SQL, modules running SQL.
// Usage: bench_lineage_columns [objects] [runs] [keep.twproj] (default 10000
// 3; the project file is copied to the third argument when given, to compare
// the rows of two builds; the checksums printed last compare them too). The
// same file builds against earlier trees of the library: it uses only the
// project store, the migration and detect_all. CPU time is the process's,
// all threads together; wall time is what the user waits.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/storage/migrate.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;

namespace {

struct Elapsed {
  double wall, cpu;
};

struct Table {
  std::string name;
  std::vector<std::string> columns;
};

size_t generate(const std::string& path, size_t target) {
  std::mt19937_64 rng(20270103);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  storage::ProjectStore(path).init("Bench");
  sql::Db db(path, false);
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN");
  const size_t n_sources = std::max<size_t>(1, target / 500);
  {
    auto src = db.prepare(
        "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, "
        "scan_status) VALUES (?, ?, 0, '2027-01-03T10:00:00+00:00', 0.0, 0.0, 'ok')");
    for (size_t s = 0; s < n_sources; ++s) {
      src.reset();
      src.bind(1, "Appli" + std::to_string(s)).bind(2, "C:/estate/Appli" + std::to_string(s) + ".accdb");
      src.run();
    }
  }
  auto obj = db.prepare(
      "INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
      "VALUES (?, ?, ?, lower(?), ?, ?, ?)");
  size_t count = 0;
  auto add = [&](std::int64_t source, const char* kind, const std::string& name, std::optional<std::int64_t> parent,
                 std::optional<std::string> props, std::optional<std::string> content) {
    obj.reset();
    obj.bind(1, source).bind(2, kind).bind(3, name).bind(4, name).bind(5, parent).bind(6, props).bind(7, content);
    obj.run();
    ++count;
    return db.last_insert_id();
  };

  static const char* kWords[] = {"Code", "Libelle", "DateCreation", "Montant", "Quantite", "Statut", "Nom",
                                 "Prenom", "Ville", "CodePostal", "Taux", "Remise", "Pays", "Actif", "Ordre"};
  // Per database: 7 % tables (with 6.5 columns each on average, 45 %),
  // 25 % queries, 12 % forms, 6 % reports, 5 % modules.
  const size_t per_db = target / n_sources;
  for (size_t s = 0; s < n_sources; ++s) {
    const std::int64_t source = static_cast<std::int64_t>(s + 1);
    std::vector<Table> tables(std::max<size_t>(2, per_db * 7 / 100));
    for (size_t t = 0; t < tables.size(); ++t) {
      Table& tb = tables[t];
      tb.name = "tbl" + std::string(kWords[t % std::size(kWords)]) + std::to_string(t);
      const std::int64_t id =
          add(source, "table", tb.name, std::nullopt, R"({"link_type": "local", "linked": false, "row_count": 10})",
              std::nullopt);
      tb.columns.push_back("ID" + std::to_string(t));
      tb.columns.push_back("RefID");
      for (size_t c = 0, n = 3 + pick(4); c < n; ++c) tb.columns.push_back(kWords[pick(std::size(kWords))] + std::to_string(c));
      for (const auto& c : tb.columns) add(source, "column", c, id, R"({"type": "Text", "size": 50})", std::nullopt);
    }
    auto col = [&](const Table& t) { return t.columns[2 + pick(t.columns.size() - 2)]; };
    struct Query {
      std::string name;
      std::vector<std::string> outputs;
    };
    std::vector<Query> queries;
    const size_t n_queries = per_db * 25 / 100;
    for (size_t q = 0; q < n_queries; ++q) {
      const Table& a = tables[pick(tables.size())];
      const Table& b = tables[pick(tables.size())];
      const std::string c1 = col(a), c2 = col(a), c3 = col(b);
      Query out{"qry" + std::to_string(q), {}};
      std::string sql;
      switch (queries.empty() ? 0 : pick(7)) {
        case 0:
        case 1:
          sql = "SELECT A." + c1 + ", A." + c2 + " AS Valeur, B." + c3 + ", [A].[" + a.columns[0] + "]\r\nFROM " +
                a.name + " AS A INNER JOIN " + b.name + " AS B ON A.RefID = B." + b.columns[0] + "\r\nWHERE A." + c2 +
                " > 10 AND B." + c3 + " Like 'A*'\r\nORDER BY A." + c1 + ";";
          out.outputs = {c1, "Valeur", c3, a.columns[0]};
          break;
        case 2:
          sql = "SELECT " + c1 + ", Sum(" + c2 + ") AS Total, Count(*) AS Nombre FROM " + a.name + " WHERE " +
                a.columns[0] + " In (SELECT RefID FROM " + b.name + " WHERE " + c3 + " Is Not Null) GROUP BY " + c1 +
                " HAVING Sum(" + c2 + ") > 0;";
          out.outputs = {c1, "Total", "Nombre"};
          break;
        case 3: {
          const Query& base = queries[pick(queries.size())];
          const std::string o = base.outputs[pick(base.outputs.size())];
          sql = "SELECT Q.[" + o + "], T." + c1 + ", [T]![" + c2 + "] & ' ' & Q.[" + o + "] AS Texte FROM [" + base.name +
                "] AS Q LEFT JOIN " + a.name + " AS T ON Q.[" + o + "] = T." + a.columns[0] + " WHERE T." + c1 +
                " = [Forms]![frm0]![txt0];";
          out.outputs = {o, c1, "Texte"};
          break;
        }
        case 4:
          sql = "TRANSFORM Sum(" + a.name + "." + c2 + ") AS Somme SELECT " + a.name + "." + c1 + " FROM " + a.name +
                " GROUP BY " + a.name + "." + c1 + " PIVOT Format(" + a.name + "." + c1 + ", 'yyyy');";
          out.outputs = {c1};
          break;
        case 5:
          sql = "UPDATE " + a.name + " INNER JOIN " + b.name + " ON " + a.name + ".RefID = " + b.name + "." +
                b.columns[0] + " SET " + a.name + "." + c1 + " = " + b.name + "." + c3 + " WHERE " + b.name + "." + c3 +
                " <> '';";
          break;
        default:
          sql = "INSERT INTO " + b.name + " (" + c3 + ", RefID) SELECT " + c1 + ", " + a.columns[0] + " FROM " + a.name +
                " WHERE " + c2 + " Between 1 And 9;";
          break;
      }
      add(source, "query", out.name, std::nullopt, std::nullopt, sql);
      if (!out.outputs.empty()) queries.push_back(std::move(out));
    }
    auto screen = [&](const char* kind, const std::string& name) {
      std::string rs;
      std::vector<std::string> fields;
      switch (pick(3)) {
        case 0: {
          const Table& t = tables[pick(tables.size())];
          rs = t.name;
          fields = {col(t), col(t), t.columns[0]};
          break;
        }
        case 1: {
          const Query& q = queries[pick(queries.size())];
          rs = q.name;
          fields = q.outputs;
          break;
        }
        default: {
          const Table& t = tables[pick(tables.size())];
          const std::string c = col(t);
          rs = "SELECT " + t.columns[0] + ", " + c + " FROM " + t.name + " WHERE Actif = True ORDER BY " + c + ";";
          fields = {t.columns[0], c};
          break;
        }
      }
      std::string controls = "[";
      for (size_t i = 0; i < fields.size(); ++i)
        controls += R"({"name": "txt)" + std::to_string(i) + R"(", "type": 109, "source": ")" + fields[i] + R"("}, )";
      controls += R"({"name": "txtCalc", "type": 109, "source": "=[)" + fields[0] + R"(] & 'x'"}, )";
      controls += R"({"name": "cmdOk", "type": 104, "source": ""}])";
      std::string escaped;
      for (char ch : rs) {
        if (ch == '"' || ch == '\\') escaped += '\\';
        escaped += ch;
      }
      add(source, kind, name, std::nullopt, R"({"record_source": ")" + escaped + R"(", "controls_count": 4})",
          controls);
    };
    for (size_t f = 0, n = per_db * 12 / 100; f < n; ++f) screen("form", "frm" + std::to_string(f));
    for (size_t r = 0, n = per_db * 6 / 100; r < n; ++r) screen("report", "rpt" + std::to_string(r));
    for (size_t m = 0, n = std::max<size_t>(1, per_db * 5 / 100); m < n; ++m) {
      std::string code = "Option Compare Database\r\nOption Explicit\r\n\r\n";
      for (int p = 0; p < 4; ++p) {
        const Table& t = tables[pick(tables.size())];
        code += "Public Sub Traite" + std::to_string(p) + "(ByVal id As Long)\r\n    Dim rs As DAO.Recordset\r\n";
        code += "    Set rs = CurrentDb.OpenRecordset(\"SELECT " + col(t) + ", " + col(t) + " FROM " + t.name +
                " WHERE " + t.columns[0] + " = \" & id)\r\n";
        code += "    CurrentDb.Execute \"UPDATE " + t.name + " SET " + col(t) + " = 0 WHERE RefID = 1\"\r\n";
        code += "    DoCmd.OpenQuery \"" + (queries.empty() ? std::string("qry0") : queries[pick(queries.size())].name) +
                "\"\r\nEnd Sub\r\n\r\n";
      }
      add(source, "module", "mod" + std::to_string(m), std::nullopt, R"({"lines": 28, "vbe_type": 1})", code);
    }
  }
  db.exec("COMMIT");
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 10000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_lineage_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string path = (dir / "estate.twproj").string();
  NullConsole quiet;
  const size_t objects = generate(path, n);
  storage::migrate_twproj(path, quiet);
  std::printf("%zu objects in %zu databases; lineage (object_io and column_io), best of %d runs\n", objects,
              std::max<size_t>(1, n / 500), runs);
  Elapsed best{1e30, 1e30};
  lineage::DetectionStats stats;
  for (int r = 0; r < runs; ++r) {
    const auto w0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    stats = lineage::detect_all(path, true, false, quiet);
    const Elapsed e{std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(),
                    static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC};
    std::printf("  run %d: cpu %.3f s, wall %.3f s\n", r + 1, e.cpu, e.wall);
    best.cpu = std::min(best.cpu, e.cpu);
    best.wall = std::min(best.wall, e.wall);
  }
  // The rows' values in their order (ids and times left out): two builds
  // that write the same rows print the same checksums.
  struct Sum {
    long long rows = -1;
    unsigned long long hash = 1469598103934665603ull;
  };
  auto checksum = [](sql::Db& db, const char* table, const char* columns, int n) {
    Sum sum;
    if (!db.table_exists(table)) return sum;
    sum.rows = 0;
    auto st = db.prepare(std::string("SELECT ") + columns + " FROM " + table + " ORDER BY id");
    auto mix = [&sum](const std::string& bytes) {
      for (unsigned char c : bytes) sum.hash = (sum.hash ^ c) * 1099511628211ull;
    };
    while (st.step()) {
      ++sum.rows;
      for (int i = 0; i < n; ++i) {
        const std::optional<std::string> v = st.opt_text(i);
        mix(v ? "=" + *v : std::string("null"));
        mix(std::string(1, '\0'));
      }
    }
    return sum;
  };
  Sum object_sum, column_sum;
  {
    sql::Db db(path, false, true);
    object_sum = checksum(db, "object_io", "object_id, direction, mechanism, target, evidence, confidence", 6);
    column_sum = checksum(db, "column_io", "object_id, column_name, source_object, source_column, role", 5);
  }
  std::printf("best: cpu %.3f s, wall %.3f s; object_io rows %lld, column_io rows %lld\n", best.cpu, best.wall,
              static_cast<long long>(stats.io_rows_inserted), column_sum.rows);
  std::printf("checksums: object_io %016llx (%lld rows), column_io %016llx (%lld rows)\n", object_sum.hash,
              object_sum.rows, column_sum.hash, column_sum.rows);
  if (argc > 3) std::filesystem::copy_file(path, argv[3], std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(dir);
  return 0;
}
