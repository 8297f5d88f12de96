// The built program on real Access files: a folder of fixture copies (front
// ends linked to other files, ODBC links, a copy of an application with one
// table changed and a lock file beside it) scanned, then `estate`; the rows
// it stores are checked value by value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "program_run.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  return testing_support::run_program(args, out);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every occurrence of a UTF-16LE name replaced by another of the same length:
// the column is renamed in the table definition and in its properties.
std::string rename_utf16(std::string bytes, const std::string& from, const std::string& to) {
  auto wide = [](const std::string& s) {
    std::string w;
    for (char c : s) w += c, w += '\0';
    return w;
  };
  const std::string a = wide(from), b = wide(to);
  for (size_t at = bytes.find(a); at != std::string::npos; at = bytes.find(a, at + b.size())) bytes.replace(at, a.size(), b);
  return bytes;
}

class EstateFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path root = TARNWICK_FIXTURES;
    const std::vector<fs::path> files = {root / "apps" / "DAOExamples_2007.accdb",    root / "apps" / "SQLServerExamples.accdb",
                                         root / "apps" / "ClassesAndEvents.accdb",    root / "format" / "linkerTestV2007.accdb",
                                         root / "format" / "linkeeTest.accdb",        root / "format" / "odbcLinkerTestV2007.accdb",
                                         root / "wild" / "hanbai_kanri.accdb"};
    for (const auto& f : files)
      if (!fs::exists(f)) return;
    std::string tmpl = (fs::temp_directory_path() / "tw_estate_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = new fs::path(tmpl);
    const fs::path bases = *dir_ / "bases";
    fs::create_directories(bases);
    for (const auto& f : files) fs::copy_file(f, bases / f.filename());
    {
      std::ofstream copy(bases / "ClassesAndEvents_copie.accdb", std::ios::binary);
      copy << rename_utf16(read_all(root / "apps" / "ClassesAndEvents.accdb"), "QuantityPerUnit", "QuantityPerItem");
    }
    // Both carry the same catalogue dates; the copy's name and its file
    // time, a day older, both put the original first.
    const auto original_time = fs::last_write_time(bases / "ClassesAndEvents.accdb");
    fs::last_write_time(bases / "ClassesAndEvents_copie.accdb", original_time - std::chrono::hours(24));
    {
      auto slot = [](const std::string& machine, const std::string& user) {
        std::string s(64, '\0');
        s.replace(0, machine.size(), machine);
        s.replace(32, user.size(), user);
        return s;
      };
      std::ofstream lock(bases / "ClassesAndEvents_copie.laccdb", std::ios::binary);
      lock << slot("PC-COMPTA", "Admin") << slot("PORTABLE-07", "marie");
    }
    project_ = new std::string((*dir_ / "audit.twproj").string());
    if (run({"scan", "--project", "Audit", "--input", bases.string(), "--output", *project_}) != 0) return;
    status_ = run({"estate", *project_, "--today", "2011-08-01"}, &output_);
  }
  static void TearDownTestSuite() {
    if (dir_) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
    }
    delete dir_;
    delete project_;
    dir_ = nullptr;
    project_ = nullptr;
  }
  void SetUp() override {
    if (!project_) GTEST_SKIP() << "fixtures not available";
    ASSERT_EQ(status_, 0) << output_;
  }
  static std::map<std::string, std::int64_t> source_ids() {
    sql::Db db(*project_, false, true);
    std::map<std::string, std::int64_t> ids;
    auto st = db.prepare("SELECT display_name, id FROM sources");
    while (st.step()) ids[st.text(0)] = st.int64(1);
    return ids;
  }
  static inline fs::path* dir_ = nullptr;
  static inline std::string* project_ = nullptr;
  static inline int status_ = -1;
  static inline std::string output_;
};

using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::string>;

TEST_F(EstateFixtures, LinkedTablesResolvedOrToldMissingAndServersGrouped) {
  sql::Db db(*project_, false, true);
  auto st = db.prepare(
      "SELECT s.display_name, l.reference, coalesce(t.display_name, ''), l.kind, coalesce(l.resolved_by, ''), l.status, "
      "coalesce(l.server, '') || '|' || coalesce(l.database, '') || '|' || coalesce(l.foreign_name, '') "
      "FROM db_links l JOIN sources s ON s.id = l.source_id LEFT JOIN sources t ON t.id = l.target_source_id "
      "WHERE l.kind <> 'vba_reference'");
  std::set<Row> rows;
  while (st.step()) rows.insert({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)});
  std::set<Row> expected = {
      // The stored path Z:\jackcess_test\linkeeTest.accdb is stale; the file name finds the scanned copy.
      {"linkerTestV2007", "Table2", "linkeeTest", "access", "file_name", "stale_path", "||Table1"},
      // DAOExamples' back end, Northwind 2007.accdb, is not in the project.
      {"DAOExamples_2007", "Orders", "", "access", "", "missing", "||Orders"},
      {"DAOExamples_2007", "Order Details", "", "access", "", "missing", "||Order Details"},
      {"DAOExamples_2007", "f_A64CBE3B5FFC4BA680A116ED3E51621C_VersionHistory_F5F8918F-0A3F-", "", "access", "", "missing",
       "||f_4BABFA4944984E9E82302239B98619FA_VersionHistory_F5F8918F-0A3F-"},
      {"DAOExamples_2007", "Customers_InExcel", "", "excel", "", "external", "||Customers$"},
      {"DAOExamples_2007", "Customers_InTextFile", "", "text", "", "external", "||Customers#txt"},
      {"odbcLinkerTestV2007", "Ordrar", "", "odbc", "", "external", "DSN=Magnapinna|safexit|dbo.Ordrar"},
  };
  for (const char* t : {"Customers", "dbo_Categories", "dbo_Employees", "dbo_Order Details", "dbo_Orders", "dbo_Products",
                        "dbo_Shippers", "dbo_Suppliers"}) {
    const std::string foreign = std::string(t) == "Customers" ? "dbo.Customers" : "dbo." + std::string(t).substr(4);
    expected.insert({"SQLServerExamples", t, "", "odbc", "", "external", "VISTAULTRA64\\SQL2008R2|Northwind|" + foreign});
  }
  EXPECT_EQ(rows, expected);

  // The password of the ODBC link stays masked in the map.
  auto pw = db.prepare("SELECT stored_path FROM db_links WHERE reference = 'Ordrar'");
  ASSERT_TRUE(pw.step());
  EXPECT_NE(pw.text(0).find("PWD=***"), std::string::npos);
  EXPECT_EQ(pw.text(0).find("DummyPassword"), std::string::npos);

  // Paths to databases in DAOExamples' code: none of them scanned.
  auto vba = db.prepare("SELECT DISTINCT reference, status FROM db_links WHERE kind = 'vba_reference' ORDER BY 1");
  std::vector<std::pair<std::string, std::string>> refs;
  while (vba.step()) refs.emplace_back(vba.text(0), vba.text(1));
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{{"\\DocDAO.accdb", "missing"},
                                                                     {"\\DocDAOCopy.accdb", "missing"}}));
}

TEST_F(EstateFixtures, RolesOfFilesInTheMap) {
  sql::Db db(*project_, false, true);
  auto st = db.prepare("SELECT s.display_name, u.link_role, u.linked_by FROM source_usage u JOIN sources s ON s.id = u.source_id");
  std::map<std::string, std::pair<std::string, std::int64_t>> roles;
  while (st.step()) roles[st.text(0)] = {st.text(1), st.int64(2)};
  const std::map<std::string, std::pair<std::string, std::int64_t>> expected = {
      {"ClassesAndEvents", {"standalone", 0}}, {"ClassesAndEvents_copie", {"standalone", 0}},
      {"DAOExamples_2007", {"front_end", 0}},  {"SQLServerExamples", {"front_end", 0}},
      {"linkeeTest", {"back_end", 1}},         {"linkerTestV2007", {"front_end", 0}},
      {"odbcLinkerTestV2007", {"front_end", 0}}, {"hanbai_kanri", {"back_end_unlinked", 0}}};
  EXPECT_EQ(roles, expected);
  EXPECT_NE(output_.find("[estate] frontaux dont la base dorsale manque au projet : DAOExamples_2007 (Northwind 2007.accdb)"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("[estate] bases de donnees seules liees par aucun frontal du projet : hanbai_kanri\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("    linkerTestV2007 -> linkeeTest [stale_path] : 1 liaison(s)\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("    SQLServerExamples -> serveur VISTAULTRA64\\SQL2008R2 / Northwind : 8 table(s)\n"), std::string::npos)
      << output_;
}

TEST_F(EstateFixtures, TheCopyWithOneTableChangedIsAVersionOfItsFamily) {
  const auto ids = source_ids();
  sql::Db db(*project_, false, true);
  auto st = db.prepare(
      "SELECT f.name, f.members, f.master_source_id, m.role, m.similarity, m.shared, m.total, m.per_kind, m.delta, m.rank "
      "FROM source_families m JOIN app_families f ON f.id = m.family_id WHERE m.source_id = ?");
  st.bind(1, ids.at("ClassesAndEvents_copie"));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "ClassesAndEvents");
  EXPECT_EQ(st.int64(1), 2);
  EXPECT_EQ(st.int64(2), ids.at("ClassesAndEvents"));
  EXPECT_EQ(st.text(3), "version");
  // 26 fingerprinted objects each, 25 shared: the products table differs.
  EXPECT_EQ(st.int64(5), 25);
  EXPECT_EQ(st.int64(6), 27);
  EXPECT_DOUBLE_EQ(st.real(4), 0.926);
  EXPECT_EQ(st.text(7), R"({"form": [4, 4], "module": [16, 16], "table": [5, 7]})");
  EXPECT_EQ(st.text(8), R"({"added": [], "changed": ["table:products"], "missing": []})");
  EXPECT_EQ(st.int64(9), 2);

  // Every other database is a family of its own.
  auto fams = db.prepare("SELECT count(*), sum(members) FROM app_families");
  ASSERT_TRUE(fams.step());
  EXPECT_EQ(fams.int64(0), 7);
  EXPECT_EQ(fams.int64(1), 8);
  EXPECT_NE(output_.find("famille 1 \"ClassesAndEvents\" : 2 bases"), std::string::npos) << output_;
}

TEST_F(EstateFixtures, LockFileNamesWhoHadTheCopyOpen) {
  const auto ids = source_ids();
  {
  sql::Db db(*project_, false, true);
  auto st = db.prepare(
      "SELECT lock_file, lock_users, last_object_update, months_idle, dormant, objects_changed_last_year, objects_dated "
      "FROM source_usage WHERE source_id = ?");
  st.bind(1, ids.at("ClassesAndEvents_copie"));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(fs::path(st.text(0)).filename(), "ClassesAndEvents_copie.laccdb");
  EXPECT_EQ(st.text(1), R"([{"machine": "PC-COMPTA", "user": "Admin"}, {"machine": "PORTABLE-07", "user": "marie"}])");
  EXPECT_EQ(st.text(2), "2011-06-12T02:28:00");
  // The lock file, written now, is later evidence of use than the catalogue.
  EXPECT_LT(st.int64(3), 0);
  EXPECT_EQ(st.int64(4), 0);
  st.reset();
  st.bind(1, ids.at("ClassesAndEvents"));
  ASSERT_TRUE(st.step());
  EXPECT_TRUE(st.is_null(0));
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.int64(3), 1);  // 2011-06-12 to 2011-08-01
  EXPECT_EQ(st.int64(4), 0);
  EXPECT_EQ(st.int64(5), st.int64(6));  // everything dated changed within the year before 2011-08-01

  }
  // Against today's date the older front ends are dormant.
  std::string out;
  ASSERT_EQ(run({"estate", *project_, "--today", "2027-01-03", "--dormant-months", "24"}, &out), 0) << out;
  sql::Db again(*project_, false, true);
  auto d = again.prepare("SELECT s.display_name FROM source_usage u JOIN sources s ON s.id = u.source_id WHERE dormant = 1 ORDER BY 1");
  std::vector<std::string> dormant;
  while (d.step()) dormant.push_back(d.text(0));
  EXPECT_EQ(dormant, (std::vector<std::string>{"ClassesAndEvents", "DAOExamples_2007", "SQLServerExamples", "hanbai_kanri", "linkeeTest",
                                               "linkerTestV2007", "odbcLinkerTestV2007"}));
}

// The scan keeps each project's references; a reference to another
// database's project becomes a link of the map, resolved like a linked
// table's path. No fixture references another project: a copy of the
// project is given two, as the scan of such a front end would store them.
TEST_F(EstateFixtures, ProjectReferencesToOtherDatabasesAreLinksOfTheMap) {
  const auto ids = source_ids();
  {
    sql::Db db(*project_, false, true);
    auto st = db.prepare("SELECT name, kind, path FROM vba_references WHERE source_id = ? ORDER BY id");
    st.bind(1, ids.at("hanbai_kanri"));
    std::vector<std::tuple<std::string, std::string, std::string>> refs;
    while (st.step()) refs.emplace_back(st.text(0), st.text(1), st.text(2));
    EXPECT_EQ(refs, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"stdole", "registered", "C:\\Windows\\System32\\stdole2.tlb"},
                        {"VBIDE", "registered",
                         "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\VBA\\VBA6\\VBE6EXT.OLB"}}));
  }
  const fs::path copy = *dir_ / "references.twproj";
  fs::copy_file(*project_, copy, fs::copy_options::overwrite_existing);
  {
    sql::Db db(copy.string(), false);
    auto add = db.prepare("INSERT INTO vba_references (source_id, name, kind, libid, path) VALUES (?, ?, 'project', ?, ?)");
    auto reference = [&](const std::string& from, const std::string& name, const std::string& path) {
      add.reset();
      add.bind(1, ids.at(from)).bind(2, name).bind(3, "*\\C" + path).bind(4, path);
      add.run();
    };
    reference("linkerTestV2007", "linkeeTest", "Z:\\jackcess_test\\linkeeTest.accdb");
    reference("ClassesAndEvents", "OutilsCommuns", "\\\\srv\\outils\\OutilsCommuns.accda");
  }
  std::string out;
  ASSERT_EQ(run({"estate", copy.string(), "--today", "2011-08-01"}, &out), 0) << out;
  sql::Db db(copy.string(), false, true);
  auto st = db.prepare(
      "SELECT s.display_name, l.object_id IS NULL, l.reference, ifnull(t.display_name, ''), l.stored_path, "
      "ifnull(l.resolved_by, ''), l.status FROM db_links l JOIN sources s ON s.id = l.source_id "
      "LEFT JOIN sources t ON t.id = l.target_source_id WHERE l.kind = 'vba_reference' AND l.object_id IS NULL "
      "ORDER BY l.id");
  std::vector<std::tuple<std::string, bool, std::string, std::string, std::string, std::string, std::string>> links;
  while (st.step())
    links.emplace_back(st.text(0), st.int64(1) != 0, st.text(2), st.text(3), st.text(4), st.text(5), st.text(6));
  EXPECT_EQ(links, (decltype(links){
                       {"linkerTestV2007", true, "linkeeTest", "linkeeTest", "Z:\\jackcess_test\\linkeeTest.accdb",
                        "file_name", "stale_path"},
                       {"ClassesAndEvents", true, "OutilsCommuns", "", "\\\\srv\\outils\\OutilsCommuns.accda", "",
                        "missing"}}));
  EXPECT_NE(out.find("    linkerTestV2007 -(VBA)-> linkeeTest [stale_path] : 1 liaison(s)\n"), std::string::npos) << out;
  // The references of the original project: none to another database.
  sql::Db original(*project_, false, true);
  auto none = original.prepare("SELECT count(*) FROM db_links WHERE kind = 'vba_reference' AND object_id IS NULL");
  ASSERT_TRUE(none.step());
  EXPECT_EQ(none.int64(0), 0);
}

TEST_F(EstateFixtures, BadArgumentsAreRefusedAndKeepTheProject) {
  std::string out;
  EXPECT_EQ(run({"estate", (*dir_ / "absent.twproj").string()}, &out), 2);
  EXPECT_NE(out.find("ERREUR : .twproj introuvable"), std::string::npos) << out;
  EXPECT_EQ(run({"estate", *project_, "--today", "demain"}), 2);
  const fs::path not_project = *dir_ / "bases" / "linkeeTest.accdb";
  const auto size = fs::file_size(not_project);
  out.clear();
  EXPECT_EQ(run({"estate", not_project.string()}, &out), 1);
  EXPECT_EQ(fs::file_size(not_project), size);
  // A file too short to be a database stays as it is.
  const fs::path short_file = *dir_ / "court.twproj";
  std::ofstream(short_file, std::ios::binary) << "x";
  EXPECT_EQ(run({"estate", short_file.string()}), 1);
  EXPECT_EQ(read_all(short_file), "x");
  sql::Db db(*project_, false, true);
  auto st = db.prepare("SELECT count(*) FROM app_families");
  ASSERT_TRUE(st.step());
  EXPECT_GT(st.int64(0), 0);
}

}  // namespace
}  // namespace tarnwick
