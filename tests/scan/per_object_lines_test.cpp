// One object that cannot be stored costs that object: its "!!" line (with
// the object's own label), nothing recorded as a phase failure, and the other
// objects of its kind stored.
#include <gtest/gtest.h>

#include "rich_db.hpp"
#include "scan_support.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
using namespace scan_test;

TEST(ScanPerObjectLines, EachKindOfObjectFailsAlone) {
  struct Case {
    const char* kind;
    const char* stored_name;  // the objects row that the store refuses
    std::string line;
    bool without_tabledefs = false;  // tables then come from the schema extraction
    int lost = 1;                    // objects of the kind missing afterwards
  };
  const Case cases[] = {
      {"table", "Ventes", "    !! table 'Ventes' failed: refus"},
      // A schema table missed by the fallback is added again with the columns.
      {"table", "Journal", "    !! fallback table 'Journal' failed: refus", true, 0},
      {"column", "Nom", "    !! column 'Nom' failed: refus"},
      {"column", "Email", "    !! column 'Email' (odbc) failed: refus"},
      {"index", "PrimaryKey::Id", "    !! index 'PrimaryKey' failed: refus"},
      {"query", "Q3", "    !! query 'Q3' failed: refus"},
      {"module", "Module1", "    !! module 'Module1' failed: refus"},
      {"form", "FClients", "    !! form 'FClients' failed: refus"},
      {"report", "RClients", "    !! report 'RClients' failed: refus"},
      {"macro", "AutoExec", "    !! macro 'AutoExec' failed: refus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto count_kind = [&](storage::ProjectStore& store) {
      return rows(store.conn(), std::string("SELECT count(*) FROM objects WHERE kind = '") + c.kind + "'").at(0);
    };
    auto com = [&] {
      ComExtractResult r = rich_com();
      if (c.without_tabledefs) r.tabledefs.clear();
      return r;
    };
    // The same database stored without the refusal, for the counts.
    std::string expected_count;
    {
      TempDir dir;
      storage::ProjectStore store(dir.path() / "p.twproj");
      store.init("P");
      FakeExtractor extractor;
      extractor.dbs["Base.accdb"] = {rich_schema, com};
      NullConsole quiet;
      scan_one(store, dir.file("Base.accdb"), 30.0, extractor, quiet);
      expected_count = std::to_string(std::stoll(count_kind(store)) - c.lost);
    }
    TempDir dir;
    storage::ProjectStore store(dir.path() / "p.twproj");
    store.init("P");
    // The store refuses the object once (FAIL keeps the trigger's own mark).
    store.conn().exec(std::string("CREATE TEMP TABLE refused (n); CREATE TEMP TRIGGER refuse BEFORE INSERT ON objects ") +
                      "WHEN NEW.kind = '" + c.kind + "' AND NEW.name = '" + c.stored_name +
                      "' AND NOT EXISTS (SELECT 1 FROM refused) "
                      "BEGIN INSERT INTO refused VALUES (1); SELECT RAISE(FAIL, 'refus'); END;");
    FakeExtractor extractor;
    extractor.dbs["Base.accdb"] = {rich_schema, com};
    CaptureConsole console;
    const ScanCounters counters = scan_one(store, dir.file("Base.accdb"), 30.0, extractor, console);

    const std::string out = console.out_text();
    EXPECT_NE(out.find("\n" + c.line + "\n"), std::string::npos) << out;
    size_t lines = 0;
    for (size_t at = out.find("    !! "); at != std::string::npos; at = out.find("    !! ", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    EXPECT_EQ(counters.phase_failures, 0);
    EXPECT_EQ(rows(store.conn(), "SELECT count(*) FROM scan_errors WHERE phase = 'persist'").at(0), "0");
    EXPECT_EQ(count_kind(store), expected_count);
  }
}
