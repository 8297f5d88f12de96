// A whole `tarnwick scan` through the built binary over scripted databases:
// standard output byte for byte, and what the project file holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "scan_support.hpp"

using namespace scan_test;

namespace {

// The root comes from a macro set by the build. The same folder is passed to the program as its
// scripted backend.
const fs::path kScripts = fs::path(TARNWICK_TEST_DATA) / "scripted" / "scan";

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, not an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // Moves past the inserted text, so a replacement that contains the searched text is not replaced
  // again. from must not be empty, since it would match at every position and the loop would not
  // end.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

struct Run {
  int status;
  std::string out;
};

// Each value is put between single quotes for the shell, so the paths must not contain one. popen
// returns standard output only; standard error goes to a file that can be shown when the scan
// fails.
Run run_scan(const fs::path& input, const fs::path& output, const fs::path& err_file) {
  const std::string cmd = "TARNWICK_NO_UPDATE_CHECK=1 TARNWICK_NO_BROWSER=1 TARNWICK_ACCESS_BACKEND='scripted:" +
                          kScripts.string() + "' '" + std::string(TARNWICK_BINARY) +
                          "' scan --project 'Démo' --client ACME --input '" + input.string() + "' --output '" +
                          output.string() + "' 2>'" + err_file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // pclose waits for the program and returns its wait status, from which the exit code has to be
  // extracted. Reading up to the end first matters: closing the pipe early could stop a program
  // that is still writing.
  int rc = pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

TEST(ScanScripted, WholeScanOfScriptedDatabases) {
  TempDir dir;
  // The files are empty because the scripted backend supplies what the extractions return.
  for (const char* name : {"Ventes.accdb", "Secret.mdb", "archives.accdb"}) dir.file(std::string("bases/") + name, "");
  const fs::path output = dir.path() / "out" / "demo.twproj";
  const auto result = run_scan(dir.path() / "bases", output, dir.path() / "stderr.txt");

  ASSERT_EQ(result.status, 0) << read_file(dir.path() / "stderr.txt");
  // The temporary folder differs from run to run, so its path is replaced by a fixed mark before
  // the comparison.
  EXPECT_EQ(replace_all(result.out, dir.path().string(), "<TMP>"),
            read_file(fs::path(TARNWICK_TEST_DATA) / "scripted" / "scan_stdout.golden"));

  tarnwick::sql::Db db(output.string(), false, true);
  // The password refusal fails its source; the unreadable table definitions
  // only make it partial (its tables come from the schema).
  EXPECT_EQ(rows(db, "SELECT display_name, scan_status FROM sources ORDER BY id"),
            (std::vector<std::string>{"archives | partial", "Secret | failed", "Ventes | ok"}));
  EXPECT_EQ(rows(db, "SELECT s.display_name, e.phase, e.error_kind FROM scan_errors e "
                     "JOIN sources s ON s.id = e.source_id ORDER BY e.id"),
            (std::vector<std::string>{"archives | extract_com | tabledefs_collection_failed",
                                      "Secret | extract_schema | password_protected",
                                      "Secret | extract_com | password_protected"}));
  // Archives comes from the schema and so has a row count; Produits comes from its COM definition,
  // with the password masked.
  EXPECT_EQ(rows(db, "SELECT name, properties FROM objects WHERE kind = 'table' AND name IN ('Produits', 'Archives') "
                     "ORDER BY name"),
            (std::vector<std::string>{
                "Archives | {\"link_type\": \"local\", \"linked\": false, \"row_count\": 3000}",
                "Produits | {\"link_type\": \"linked_odbc\", \"linked\": true, \"source_kind\": \"ODBC\", \"connect\": "
                "\"ODBC;DSN=Ventes;UID=sa;PWD=***;DATABASE=ERP\", \"source_table\": \"dbo.Produits\", "
                "\"source_db\": \"DSN=Ventes/DATABASE=ERP\"}"}));
  EXPECT_EQ(rows(db, "SELECT p.name, c.name, json_extract(c.properties, '$.source') FROM objects c "
                     "JOIN objects p ON p.id = c.parent_id WHERE c.kind = 'column' AND p.name = 'Clients' ORDER BY c.id"),
            (std::vector<std::string>{"Clients | Id | dao", "Clients | Nom | dao", "Clients | Email | odbc"}));
  // The query whose SQL could not be read is stored with its saved text.
  EXPECT_EQ(rows(db, "SELECT content FROM objects WHERE kind = 'query' AND name = 'qCassee'"),
            (std::vector<std::string>{"dbMemo \"SQL\" =\"SELECT * FROM Produits\"\r\n"}));
  EXPECT_EQ(rows(db, "SELECT e.edge_kind, s.name, t.name, e.confidence FROM edges e JOIN objects s ON s.id = "
                     "e.source_obj_id JOIN objects t ON t.id = e.target_obj_id ORDER BY e.id"),
            (std::vector<std::string>{"uses_table | fClients | Clients | 1.0", "links_fk | Clients | Commandes | 1.0",
                                      "joins_on | Clients | Commandes | 0.85"}));
  // The run is "ok" even though Secret failed: a refused password is recorded in its source,
  // whereas a database whose scan throws changes the run status. The 3 errors are the rows checked
  // above, 1 for archives and 2 for Secret.
  EXPECT_EQ(rows(db, "SELECT status, sources_count, json_extract(details, '$.totals.errors') FROM runs"),
            (std::vector<std::string>{"ok | 3 | 3"}));
}

}  // namespace
