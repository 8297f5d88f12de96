/*
 * Exercises ProjectStore, which writes a project's SQLite file, from init through sources,
 * objects, edges, runs and scan errors to close and reopening. The fixture's cell and count open a
 * fresh connection per call and so see committed data alone; writes must pass a commit point such
 * as commit, start_run or close before they show there, while s.conn() and s.stats() also see
 * pending ones. Object identity, the stored JSON text, commit timing and the behaviour of closed
 * stores are checked this way. The last test makes init fail and then recover on the same store.
 */
#include "tarnwick/storage/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include <unistd.h>

namespace fs = std::filesystem;
using tarnwick::Json;
using tarnwick::sql::Db;
using tarnwick::storage::ProjectStore;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_store_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The "sub" folder is never created here, so init has to create missing parent folders itself.
    path_ = dir_ / "sub" / "p.twproj";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads one text cell through a separate connection, as other components do.
  std::optional<std::string> cell(const std::string& sql) {
    Db db(path_.string(), false, true);
    auto st = db.prepare(sql);
    // A missing row and a NULL cell both come back as nullopt, so expecting nullopt proves a NULL
    // only where the row is known to exist.
    if (!st.step()) return std::nullopt;
    return st.opt_text(0);
  }
  // Reads the first column of the first row as an integer. The result of step is not examined, so
  // the query must yield a row, as an aggregate without GROUP BY does.
  std::int64_t count(const std::string& sql) {
    Db db(path_.string(), false, true);
    auto st = db.prepare(sql);
    st.step();
    return st.int64(0);
  }

  fs::path dir_, path_;
};

TEST_F(StoreTest, InitCreatesFileAndReplacesExistingOne) {
  {
    // The first project gets a client, a source and an object so that anything surviving the
    // second init would be noticed. Each inner scope closes its store before the next step touches
    // the file.
    ProjectStore s(path_);
    s.init("Ancien", "Client A");
    auto src = s.add_source("Vieux", "vieux.mdb", 10);
    s.add_object(src, "table", "T");
  }
  ASSERT_TRUE(fs::exists(path_));
  {
    ProjectStore s(path_);
    s.init("Nouveau");
  }
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sources"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM project"), 1);
  EXPECT_EQ(cell("SELECT name FROM project"), "Nouveau");
  // The second init was given no client: the column is NULL and does not keep "Client A" from the
  // replaced project.
  EXPECT_EQ(cell("SELECT client FROM project"), std::nullopt);
  EXPECT_EQ(cell("SELECT tarnwick_version FROM project"), "0.0.2");
  // The optional is dereferenced without a check, which relies on the single project row counted
  // above. The stamp is in UTC with its offset written out.
  EXPECT_TRUE(std::regex_match(*cell("SELECT created_at FROM project"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  EXPECT_EQ(count("SELECT id FROM project"), 1);
}

TEST_F(StoreTest, ObjectIdentityWithAndWithoutParent) {
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("Clients", "Clients.accdb", 1);
  auto other = s.add_source("Autre", "Autre.accdb", 1);

  auto t1 = s.add_object(src, "table", "Clients", std::nullopt, Json{{"link_type", "local"}, {"linked", false}});
  // Same identity, different payload: same id, first row kept unchanged.
  auto t2 = s.add_object(src, "table", "Clients", std::nullopt, Json{{"link_type", "linked_odbc"}}, "x");
  EXPECT_EQ(t1, t2);

  auto c1 = s.add_object(src, "column", "Id", t1);
  auto c2 = s.add_object(src, "column", "Id", t1);
  EXPECT_EQ(c1, c2);

  // Each identity member on its own makes a different object.
  auto t_other = s.add_object(src, "table", "Commandes");
  auto c_other_parent = s.add_object(src, "column", "Id", t_other);
  auto same_name_other_kind = s.add_object(src, "query", "Clients");
  auto same_name_other_source = s.add_object(other, "table", "Clients");
  // With no parent, the identity contains a NULL. In SQL a NULL is not equal to another NULL, so a
  // plain "=" comparison or an ordinary unique constraint would not recognise such an object as
  // already present.
  auto parentless_column = s.add_object(src, "column", "Id");
  std::set<std::int64_t> ids = {t1, c1, t_other, c_other_parent, same_name_other_kind, same_name_other_source,
                                parentless_column};
  // The set merges equal ids, so seven entries prove that all seven objects are different.
  EXPECT_EQ(ids.size(), 7u);

  EXPECT_EQ(s.find_object(src, "column", "Id", t1), c1);
  // Leaving out the parent means "has no parent", not "any parent": the columns named Id under t1
  // and t_other are not returned.
  EXPECT_EQ(s.find_object(src, "column", "Id"), parentless_column);
  EXPECT_EQ(s.find_object(src, "table", "Clients"), t1);
  EXPECT_EQ(s.find_object(src, "table", "Absente"), std::nullopt);
  EXPECT_EQ(s.find_object(src, "column", "Id", 999999), std::nullopt);

  // Commits the pending rows; the checks below read through another connection and would miss them
  // otherwise.
  s.close();
  // The comparison is on the exact text: keys in insertion order, a space after each colon and
  // comma, and the payload of the first call, not of the repeated one.
  EXPECT_EQ(cell("SELECT properties FROM objects WHERE id = " + std::to_string(t1)),
            R"({"link_type": "local", "linked": false})");
  EXPECT_EQ(cell("SELECT content FROM objects WHERE id = " + std::to_string(t1)), std::nullopt);
  // Nine add_object calls, two of them repeats, leave seven rows.
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 7);
}

TEST_F(StoreTest, PropertiesAndContentForms) {
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("Base", "Base.accdb", 1);
  // Filled key by key to fix the order and to cover the value forms: 255 stays an integer, 1.0
  // keeps its decimal, accented text is stored unescaped and a null member is kept as null.
  Json props = Json::object();
  props["type"] = "Texte";
  props["size"] = 255;
  props["nullable"] = true;
  props["ratio"] = 1.0;
  props["libellé"] = "Évolution des Coûts – 10 €";
  props["vide"] = nullptr;
  auto t = s.add_object(src, "table", " Évolution des Coûts ", std::nullopt, props);
  // Empty properties and empty content are treated differently: an empty object is stored as NULL,
  // the same as no properties, but an empty string stays an empty string.
  auto empty_props = s.add_object(src, "query", "Q1", std::nullopt, Json::object(), "");
  auto no_props = s.add_object(src, "report", "R1");
  auto form = s.add_object(src, "form", "F", std::nullopt, Json{{"record_source", ""}, {"controls_count", 0}}, "[]");
  s.commit();

  auto props_of = [&](std::int64_t id) { return cell("SELECT properties FROM objects WHERE id = " + std::to_string(id)); };
  auto content_of = [&](std::int64_t id) { return cell("SELECT content FROM objects WHERE id = " + std::to_string(id)); };
  EXPECT_EQ(props_of(t),
            R"({"type": "Texte", "size": 255, "nullable": true, "ratio": 1.0, "libellé": "Évolution des Coûts – 10 €", "vide": null})");
  // Outer blanks are trimmed, accents and capitals are reduced to plain lower case, and inner
  // blanks become underscores.
  EXPECT_EQ(cell("SELECT normalized_name FROM objects WHERE id = " + std::to_string(t)), "evolution_des_couts");
  EXPECT_EQ(props_of(empty_props), std::nullopt);
  EXPECT_EQ(content_of(empty_props), "");
  EXPECT_EQ(props_of(no_props), std::nullopt);
  EXPECT_EQ(content_of(no_props), std::nullopt);
  EXPECT_EQ(props_of(form), R"({"record_source": "", "controls_count": 0})");
  EXPECT_EQ(content_of(form), "[]");
  // A text search like this depends on the single space after the colon in the stored JSON. No
  // object here carries that key, so nothing may match.
  EXPECT_EQ(count("SELECT count(*) FROM objects WHERE lower(properties) LIKE '%\"linked\": true%'"), 0);
}

TEST_F(StoreTest, EdgesSourcesAndRuns) {
  ProjectStore s(path_);
  s.init("P", "ACME");
  auto run = s.start_run();
  // 0.125 and 1.5 have exact binary forms, so they can be compared as text below. 0.85 has none,
  // which is why that confidence is formatted to two decimals first.
  auto src = s.add_source("Clients.2019", "in/Clients.2019.mdb", 4096, 0.125, 1.5, "partial");
  auto a = s.add_object(src, "table", "A");
  auto b = s.add_object(src, "table", "B");
  auto e1 = s.add_edge(a, b, "links_fk", 1.0,
                       Json{{"fields", Json::array({Json{{"foreign", "IdB"}, {"primary", "Id"}}})}, {"name", "AB"}});
  // The same two objects may be joined by several edges, one per kind of relation, each with its
  // own id.
  auto e2 = s.add_edge(a, b, "joins_on", 0.85);
  auto e3 = s.add_edge(a, b, "uses_table", 1.0, Json::object());
  EXPECT_NE(e1, e2);
  s.end_run(run, "ok", 1, Json{{"totals", Json::object()}});
  // Starting a second run also commits all that was written so far, which makes the edges and the
  // finished first run visible to cell.
  auto run2 = s.start_run();
  s.end_run(run2, "failed", 3, Json::object());

  EXPECT_EQ(cell("SELECT context FROM edges WHERE id = " + std::to_string(e1)),
            R"({"fields": [{"foreign": "IdB", "primary": "Id"}], "name": "AB"})");
  EXPECT_EQ(cell("SELECT context FROM edges WHERE id = " + std::to_string(e3)), std::nullopt);
  EXPECT_EQ(cell("SELECT printf('%.2f', confidence) FROM edges WHERE id = " + std::to_string(e2)), "0.85");
  // Only an empty object at the top level turns into NULL, as in the second run; a nested empty
  // object is written out as {}.
  EXPECT_EQ(cell("SELECT details FROM runs WHERE id = " + std::to_string(run)), R"({"totals": {}})");
  EXPECT_EQ(cell("SELECT details FROM runs WHERE id = " + std::to_string(run2)), std::nullopt);
  EXPECT_EQ(cell("SELECT status || '/' || sources_count FROM runs WHERE id = " + std::to_string(run)), "ok/1");
  EXPECT_TRUE(std::regex_match(*cell("SELECT ended_at FROM runs WHERE id = " + std::to_string(run)),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  // In SQL, || gives NULL as soon as one operand is NULL, so this equality also shows that all six
  // columns are filled.
  EXPECT_EQ(cell("SELECT display_name || '|' || original_path || '|' || size_bytes || '|' || schema_time_s || '|' ||"
                 " com_time_s || '|' || scan_status FROM sources"),
            "Clients.2019|in/Clients.2019.mdb|4096|0.125|1.5|partial");
  // Joining values as text hides how they are stored, so the storage classes are checked
  // separately: "integer" followed by "real".
  EXPECT_EQ(cell("SELECT typeof(size_bytes) || typeof(schema_time_s) FROM sources"), "integerreal");
}

TEST_F(StoreTest, StartRunCommitsWhileEverythingElseWaits) {
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("S", "s.mdb", 1);
  s.add_object(src, "table", "T");
  // Pending writes are visible on the store's own connection only.
  EXPECT_EQ(s.stats()["objects"], 1);
  // The query works and returns 0 instead of failing on a missing table, so init has already
  // committed the schema while the new object is still pending.
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 0);
  // Commits T as a side effect, although commit has not been called.
  s.start_run();
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 1);
  s.add_object(src, "table", "U");
  s.commit();
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 2);
  // Left pending on purpose: close must commit it, which brings the count to three.
  s.add_object(src, "table", "V");
  s.close();
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 3);
}

TEST_F(StoreTest, ScopeExitByErrorStillClosesAndCommits) {
  try {
    ProjectStore s(path_);
    s.init("P");
    auto src = s.add_source("S", "s.mdb", 1);
    s.add_object(src, "table", "T");
    // Thrown with the source and the object still uncommitted. Unwinding destroys the store, and
    // the count of 1 afterwards shows that the destructor commits rather than rolls back.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count("SELECT count(*) FROM objects"), 1);
  // Closed means really closed: the file can be removed and recreated.
  ProjectStore again(path_);
  again.init("Q");
  EXPECT_EQ(again.stats()["objects"], 0);
}

TEST_F(StoreTest, StatsCountsInOrder) {
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("S", "s.mdb", 1);
  auto t = s.add_object(src, "table", "T");
  s.add_object(src, "column", "A", t);
  s.add_object(src, "column", "B", t);
  s.add_object(src, "index", "PrimaryKey::A", t);
  s.add_object(src, "query", "Q");
  s.add_object(src, "form", "F");
  s.add_object(src, "module", "M");
  s.add_edge(t, t, "uses_table");
  // The index has no counter of its own but is included in "objects": 1 table, 2 columns, 1 index,
  // 1 query, 1 form and 1 module make 7. Comparing text also fixes the order of the keys, and
  // kinds without any object appear with 0.
  EXPECT_EQ(tarnwick::json_text(s.stats()),
            R"({"sources": 1, "objects": 7, "tables": 1, "queries": 1, "forms": 1, "reports": 0, "macros": 0, )"
            R"("modules": 1, "columns": 2, "edges": 1})");
}

TEST_F(StoreTest, ErrorsOfClosedAndMissingStores) {
  ProjectStore s(path_);
  const std::string not_open = "Store non ouvert. Appeler init() ou open() d'abord.";
  // Runs one call and requires a StoreError with the exact text. The test fails if nothing is
  // thrown; an exception of another type leaves the helper and fails the test too.
  auto expect_not_open = [&](auto&& fn, const char* what) {
    try {
      fn();
      ADD_FAILURE() << what << " did not throw";
    } catch (const tarnwick::storage::StoreError& e) {
      EXPECT_EQ(e.what(), not_open) << what;
    }
  };
  expect_not_open([&] { s.conn(); }, "conn");
  expect_not_open([&] { s.add_source("a", "b", 1); }, "add_source");
  expect_not_open([&] { s.add_object(1, "table", "T"); }, "add_object");
  expect_not_open([&] { s.find_object(1, "table", "T"); }, "find_object");
  expect_not_open([&] { s.add_edge(1, 2, "uses_table"); }, "add_edge");
  expect_not_open([&] { s.add_scan_error(1, "persist", "x"); }, "add_scan_error");
  expect_not_open([&] { s.bulk_add_scan_errors(1, "persist", {{"k", "m", {}, {}}}); }, "bulk_add_scan_errors");
  expect_not_open([&] { s.start_run(); }, "start_run");
  expect_not_open([&] { s.end_run(1, "ok", 0); }, "end_run");
  expect_not_open([&] { s.stats(); }, "stats");
  // Closing a store that was never opened is allowed and does nothing.
  EXPECT_NO_THROW(s.close());

  try {
    // Unlike init, open requires an existing file. It must refuse without creating an empty
    // database, which is checked after the catch.
    s.open();
    ADD_FAILURE() << "open of a missing file did not throw";
  } catch (const tarnwick::storage::ProjectNotFound& e) {
    EXPECT_EQ(std::string(e.what()), "Projet introuvable : " + path_.string());
  }
  EXPECT_FALSE(fs::exists(path_));

  // Reopening after close works and switches foreign keys on.
  s.init("P");
  s.close();
  expect_not_open([&] { s.stats(); }, "stats after close");
  s.open();
  auto st = s.conn().prepare("PRAGMA foreign_keys");
  st.step();
  EXPECT_EQ(st.int64(0), 1);
  // No source has this id. The insert is refused only because open enabled foreign keys; a
  // connection left by init would not check it.
  EXPECT_THROW(s.add_object(424242, "table", "Orpheline"), tarnwick::sql::Error);
}

TEST_F(StoreTest, InitDoesNotEnforceForeignKeys) {
  ProjectStore s(path_);
  s.init("P");
  auto st = s.conn().prepare("PRAGMA foreign_keys");
  st.step();
  // The setting belongs to a connection, so it has to be asked through s.conn(); the fixture's
  // count would report on its own connection.
  EXPECT_EQ(st.int64(0), 0);
}

TEST_F(StoreTest, BulkScanErrors) {
  using tarnwick::ExtractError;
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("S", "s.mdb", 1);
  // Each entry holds kind, message and two optional names, and covers one rule for the stored
  // object name: the first name is used if it is not empty, otherwise the second, otherwise NULL.
  // So "" with "Commandes" gives Commandes, and "M" with "ignoree" gives M. An empty kind becomes
  // "unknown", while an empty message is stored as it is.
  std::vector<ExtractError> errors = {
      {"query_failed", "syntaxe", std::string("Q1"), std::nullopt},
      {"columns_failed", "driver", std::nullopt, std::string("Clients")},
      {"index_failed", "les deux", std::string(""), std::string("Commandes")},
      {"", "sans genre", std::nullopt, std::nullopt},
      {"module_failed", "", std::string("M"), std::string("ignoree")},
  };
  EXPECT_EQ(s.bulk_add_scan_errors(src, "extract_com", errors), 5);
  // An empty list is accepted and reports zero rows.
  EXPECT_EQ(s.bulk_add_scan_errors(src, "extract_schema", {}), 0);
  s.close();

  Db db(path_.string(), false, true);
  auto st = db.prepare("SELECT phase, error_kind, object_name, message FROM scan_errors ORDER BY id");
  std::vector<std::string> rows;
  while (st.step())
    rows.push_back(st.text(0) + "|" + st.text(1) + "|" + st.opt_text(2).value_or("<null>") + "|" + st.text(3));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "extract_com|query_failed|Q1|syntaxe",
                      "extract_com|columns_failed|Clients|driver",
                      "extract_com|index_failed|Commandes|les deux",
                      "extract_com|unknown|<null>|sans genre",
                      "extract_com|module_failed|M|",
                  }));
}

// The stored normalized_name must be normalize_name(name) for every name,
// whatever shortcut the store takes: each ASCII byte at both ends and inside,
// plus accented, full-width and combining-only names.
TEST_F(StoreTest, NormalizedNameMatchesNormalizeName) {
  ProjectStore s(path_);
  s.init("P");
  auto src = s.add_source("S", "s.mdb", 1);
  std::vector<std::string> names = {"Évolution des Coûts", " Tarif-Été ", "ＦＵＬＬ Name", "e\xCC\x81", "\xC2\x85x\xC2\xA0"};
  // Starts at 1, leaving out the NUL byte. For 'x' the name is "xAbxcD x", with the byte at the
  // start, in the middle and at the end after a blank.
  for (int c = 1; c < 128; ++c) {
    std::string ch(1, static_cast<char>(c));
    names.push_back(ch + "Ab" + ch + "cD " + ch);
  }
  for (const auto& n : names) s.add_object(src, "table", n);
  auto st = s.conn().prepare("SELECT name, normalized_name FROM objects ORDER BY id");
  size_t rows = 0;
  while (st.step()) {
    ++rows;
    // Computes the expected value from the name as read back, and prints it with escapes because
    // many of these names hold control characters.
    EXPECT_EQ(st.text(1), tarnwick::normalize_name(st.text(0))) << "name bytes: " << ::testing::PrintToString(st.text(0));
  }
  // 5 special names and 127 generated ones give 132 rows; two equal names would share one object
  // and lower the count.
  EXPECT_EQ(rows, names.size());
}

}  // namespace

// init failing half-way (here SQLite cannot create its rollback journal, a
// folder being in the way): the error reaches the caller, nothing is left
// half-written, the store is closed, and the old project is gone, leaving
// an empty file. Once the obstacle is gone the same store can init again.
TEST_F(StoreTest, InitFailureRollsBackAndClosesTheStore) {
  ProjectStore s(path_);
  s.init("Ancien");
  s.add_source("Vieux", "vieux.mdb", 10);
  s.close();
  const fs::path journal = path_.string() + "-journal";
  // SQLite names its rollback journal after the database with "-journal" added. A folder of that
  // name cannot be opened as a file, so the first write transaction fails.
  fs::create_directories(journal);

  EXPECT_THROW(s.init("Nouveau"), std::exception);
  try {
    s.conn();
    ADD_FAILURE() << "the store stayed open";
  } catch (const tarnwick::storage::StoreError& e) {
    EXPECT_STREQ(e.what(), "Store non ouvert. Appeler init() ou open() d'abord.");
  }
  ASSERT_TRUE(fs::exists(path_));
  // Zero bytes means that no part of the new schema reached the file and that the old project is
  // not restored.
  EXPECT_EQ(fs::file_size(path_), 0u);

  fs::remove(journal);
  s.init("Nouveau");
  // Read from another connection with the store still open, so init must have committed by itself.
  EXPECT_EQ(cell("SELECT name FROM project"), "Nouveau");
  EXPECT_EQ(count("SELECT count(*) FROM sources"), 0);
}
