// The built program on real Access files: scan a folder of fixture copies,
// then assess. Every Declare, Office automation call, domain aggregate,
// crosstab and absolute link these files hold is reported, and no rule
// fires on an object whose text plainly lacks the pattern.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "program_run.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  return testing_support::run_program(args, out);
}

class RealFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path root = TARNWICK_FIXTURES;
    const std::vector<fs::path> files = {
        root / "apps" / "ExcelAnalysis.accdb",       root / "apps" / "SQLServerExamples.accdb",
        root / "apps" / "DAOExamples_2007.accdb",    root / "apps" / "Northwind_ProblemsAndFixes.accdb",
        root / "apps" / "ClassesAndEvents.accdb",    root / "apps" / "VBAExamples.accdb",
        root / "format" / "queryTestV2003.mdb",      root / "format" / "linkerTestV2007.accdb",
        root / "format" / "odbcLinkerTestV2007.accdb"};
    for (const auto& f : files)
      if (!fs::exists(f)) return;
    std::string tmpl = (fs::temp_directory_path() / "tw_assess_real_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = new fs::path(tmpl);
    fs::create_directories(*dir_ / "bases");
    for (const auto& f : files) fs::copy_file(f, *dir_ / "bases" / f.filename());
    project_ = new std::string((*dir_ / "audit.twproj").string());
    if (run({"scan", "--project", "Audit", "--input", (*dir_ / "bases").string(), "--output", *project_}) != 0) return;
    status_ = run({"assess", *project_}, &output_);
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
    if (!project_) GTEST_SKIP() << "fixtures absentes";
  }

  // (database, rule, object) of every issue.
  static std::set<std::tuple<std::string, std::string, std::string>> issues() {
    std::set<std::tuple<std::string, std::string, std::string>> out;
    sql::Db db(*project_, false, true);
    auto st = db.prepare(
        "SELECT s.display_name, i.rule_id, o.name FROM migration_issues i JOIN objects o ON o.id = i.object_id "
        "JOIN sources s ON s.id = o.source_id WHERE i.target = 'sqlserver'");
    while (st.step()) out.insert({st.text(0), st.text(1), st.text(2)});
    return out;
  }

  static fs::path* dir_;
  static std::string* project_;
  static int status_;
  static std::string output_;
};

fs::path* RealFixtures::dir_ = nullptr;
std::string* RealFixtures::project_ = nullptr;
int RealFixtures::status_ = -1;
std::string RealFixtures::output_;

TEST_F(RealFixtures, EveryKnownPatternIsReported) {
  ASSERT_EQ(status_, 0) << output_;
  EXPECT_NE(output_.find("[assess] cible : sqlserver"), std::string::npos) << output_;
  const auto all = issues();
  const std::tuple<std::string, std::string, std::string> expected[] = {
      // Declare statements: one without PtrSafe; one under #If Win64 with its
      // PtrSafe twin (an API call, no blocker: it compiles on both).
      {"ClassesAndEvents", "vba_win32_api", "modError"},
      {"ClassesAndEvents", "vba_declare_not_ptrsafe", "modError"},
      {"SQLServerExamples", "vba_win32_api", "modErrors"},
      // GetObject/CreateObject of Excel.
      {"ExcelAnalysis", "vba_office_automation", "modExcel"},
      // DLookup in code.
      {"ExcelAnalysis", "vba_domain_aggregate", "modTesting"},
      {"VBAExamples", "vba_domain_aggregate", "modUtils"},
      {"Northwind_ProblemsAndFixes", "vba_domain_aggregate", "Form_Orders Subform"},
      // TRANSFORM ... PIVOT.
      {"Northwind_ProblemsAndFixes", "query_crosstab", "Quarterly Orders by Product"},
      {"queryTestV2003", "query_crosstab", "CrosstabQuery"},
      // The pass-through query of the format fixture (an ALTER TABLE) is the
      // server's own SQL, by its catalogue type: not read as Access SQL.
      {"queryTestV2003", "query_passthrough", "PassthroughQuery"},
      // A query calling a function of the application's modules.
      {"VBAExamples", "query_user_function", "qryCustomVBAFunction"},
      // Links through drive-letter paths; a DSN link with a stored password.
      {"DAOExamples_2007", "link_absolute_path", "Orders"},
      {"DAOExamples_2007", "link_absolute_path", "Order Details"},
      {"DAOExamples_2007", "link_absolute_path", "Customers_InExcel"},
      {"DAOExamples_2007", "link_absolute_path", "Customers_InTextFile"},
      {"linkerTestV2007", "link_absolute_path", "Table2"},
      {"odbcLinkerTestV2007", "link_odbc_dsn", "Ordrar"},
      {"odbcLinkerTestV2007", "link_stored_password", "Ordrar"},
      // Multi-valued and attachment columns, on their tables.
      {"DAOExamples_2007", "column_multivalued", "tblOrderMV"},
      {"ExcelAnalysis", "column_attachment", "Employees"},
  };
  for (const auto& e : expected)
    EXPECT_TRUE(all.count(e)) << std::get<0>(e) << " / " << std::get<1>(e) << " / " << std::get<2>(e);

  // SQL Server links by driver need no DSN; the #Else side of #If Win64 is no blocker.
  for (const auto& [db, rule, object] : all)
    if (db == "SQLServerExamples") {
      EXPECT_NE(rule, "link_odbc_dsn") << object;
      EXPECT_NE(rule, "vba_declare_not_ptrsafe") << object;
    }
}

TEST_F(RealFixtures, NoRuleFiresWhereThePatternIsPlainlyAbsent) {
  ASSERT_EQ(status_, 0) << output_;
  // A rule and a word that the object's text must hold when it fires.
  const std::map<std::string, std::vector<std::string>> needs = {
      {"vba_win32_api", {"declare"}},         {"vba_declare_not_ptrsafe", {"declare"}},
      {"vba_office_automation", {"object", "new "}}, {"vba_sendkeys", {"sendkeys"}},
      {"vba_dao_recordset", {"recordset"}},   {"vba_docmd_runsql", {"runsql"}},
      {"vba_domain_aggregate", {"dlookup", "dsum", "dcount", "dmax", "dmin", "davg", "dfirst", "dlast"}},
      {"query_domain_aggregate", {"dlookup", "dsum", "dcount", "dmax", "dmin", "davg", "dfirst", "dlast"}},
      {"query_crosstab", {"transform"}},     {"query_parameter_prompt", {"parameters", "forms", "reports"}},
      {"query_date_literal", {"#"}},          {"query_distinctrow", {"distinctrow"}},
      {"vba_hardcoded_path", {":\\", "\\\\"}}, {"vba_on_error_resume_next", {"resume next"}},
  };
  sql::Db db(*project_, false, true);
  auto st = db.prepare(
      "SELECT i.rule_id, o.name, COALESCE(o.content, '') FROM migration_issues i JOIN objects o ON o.id = i.object_id "
      "WHERE i.target = 'sqlserver'");
  size_t checked = 0;
  while (st.step()) {
    auto it = needs.find(st.text(0));
    if (it == needs.end()) continue;
    const std::string text = to_lower_utf8(st.text(2));
    ++checked;
    EXPECT_TRUE(std::any_of(it->second.begin(), it->second.end(),
                            [&](const std::string& w) { return text.find(w) != std::string::npos; }))
        << st.text(0) << " on " << st.text(1);
  }
  EXPECT_GT(checked, 20u);
  // Estimates: hours and grades in range, rule hours the sum of the issues.
  auto bad = db.prepare(
      "SELECT count(*) FROM migration_estimates e WHERE e.target = 'sqlserver' AND (e.base_hours <= 0 OR "
      "e.grade NOT BETWEEN 1 AND 5 OR abs(e.rule_hours - (SELECT COALESCE(sum(i.effort_hours), 0) FROM migration_issues i "
      "WHERE i.target = e.target AND i.object_id = e.object_id)) > 1e-9)");
  ASSERT_TRUE(bad.step());
  EXPECT_EQ(bad.int64(0), 0);
}

}  // namespace
}  // namespace tarnwick
