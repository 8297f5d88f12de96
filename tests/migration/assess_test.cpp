// The effort model's overrides and the assess command on small projects:
// what it stores, what a second run replaces, and how bad input is refused
// without touching what is stored.
#include <gtest/gtest.h>

#include <fstream>

#include "lineage/project_fixture.hpp"
#include "tarnwick/cli/assess.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/migration/effort.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using namespace tarnwick::migration;

// Checks the effort model on its own, then drives the assess command in-process against a
// temporary project. A test fills the project with objects, calls run() with the command's
// arguments, and judges the result from three places: the returned status, the text caught by a
// CaptureConsole, and the rows counted in the project's database. That database carries over
// between the runs of one test, so later runs are compared with what earlier ones stored and their
// order matters.
TEST(MigrationEffort, OverridesAndRefusals) {
  EffortModel m = model_from_json(R"({"form_base": 3, "rules": {"vba_sendkeys": 5.5}, "grade_limits": [1, 2, 3, 4]})");
  EXPECT_EQ(m.form_base, 3.0);
  EXPECT_EQ(rule_effort(m, *find_rule("vba_sendkeys")), 5.5);
  EXPECT_EQ(rule_effort(m, *find_rule("vba_shell")), find_rule("vba_shell")->effort_hours);
  // With limits 1, 2, 3, 4 a value equal to a limit belongs to the grade above it: 2.0 gives 3,
  // not 2. A value past the last limit gives 5, so four limits make five grades.
  EXPECT_EQ(grade_for(m, 0.5), 1);
  EXPECT_EQ(grade_for(m, 2.0), 3);
  EXPECT_EQ(grade_for(m, 100.0), 5);

  // A wrong root type, a misspelt key, a string for a number, a negative number, an unknown rule,
  // limits that go down (3 then 2) and broken syntax must all raise a runtime_error instead of
  // falling back to defaults.
  const char* bad[] = {"[1]", "{\"form_bas\": 1}", "{\"form_base\": \"2\"}", "{\"form_base\": -1}",
                       "{\"rules\": {\"nope\": 1}}", "{\"grade_limits\": [3, 2, 4, 5]}", "{not json"};
  for (const char* text : bad) EXPECT_THROW(model_from_json(text), std::runtime_error) << text;

  // Base effort grows with size and with each procedure's decisions.
  EffortModel d;
  // The two sizes differ only in the last member, 1 against 15, so everything else cancels in the
  // subtraction: 15 - 1 = 14 decisions remain, plus the extra that the branchy procedure draws and
  // the small one doesn't.
  ModuleSize small{10, 1, {1}}, branchy{10, 1, {15}};
  EXPECT_NEAR(module_base_hours(d, branchy) - module_base_hours(d, small),
              14 * d.module_per_decision + d.complex_procedure_extra, 1e-9);
  EXPECT_GT(table_base_hours(d, false, 20), table_base_hours(d, false, 2));
}

namespace {

int run(const std::vector<std::string>& args, CaptureConsole& console) {
  return cli::assess_command(args, console);
}

std::string all_text(const CaptureConsole& c) {
  std::string s;
  for (const auto& l : c.lines()) s += l.text + "\n";
  return s;
}

}  // namespace

TEST(MigrationAssess, StoresReplacesAndSummarises) {
  tarnwick::testing::TempProject p;
  const auto src = p.source("Compta");
  const auto mod = p.object(src, "module", "Outils", R"({"lines": 4, "vbe_type": 1})",
                            "Private Declare Function GetTickCount Lib \"kernel32\" () As Long\r\n"
                            "' Declare Function Old Lib \"x\" ()\r\n"
                            "Public Function Taux(x)\r\n  Taux = x\r\nEnd Function\r\n");
  // Taux is the public function of Outils above, which is what makes this call a user function;
  // DLookup earns a second, separate issue.
  const auto q = p.object(src, "query", "qTaux", std::nullopt, "SELECT Taux(a), DLookup(\"x\",\"t\") FROM t");
  const auto t = p.table(src, "Clients", {"Nom", "Date de naissance"}, R"({"link_type": "local", "linked": false})");
  const auto form = p.object(src, "form", "Commandes", R"({"record_source": "Commandes", "controls_count": 1})",
                             R"([{"name": "Cal", "type": 119, "source": ""}])");
  // The source is set here, in the form's module, but the issue is expected on the form Commandes
  // itself and not on this module.
  const auto fm = p.object(src, "module", "Form_Commandes", R"({"lines": 2, "vbe_type": 100})",
                           "Private Sub Form_Open(Cancel As Integer)\r\n  Me.RecordSource = \"SELECT * FROM c WHERE a=\" & x\r\nEnd Sub\r\n");

  {
    // The block ends the life of this handle before the command opens the same file.
    auto db = p.open();
    db.exec(storage::MIGRATION_SQL);  // the process tables
    db.exec("INSERT INTO processes (id, name) VALUES (1, 'Ventes')");
    db.exec("INSERT INTO object_processes (object_id, process_id, status) VALUES (" + std::to_string(q) + ", 1, 'accepted')");
  }
  CaptureConsole c1;
  ASSERT_EQ(run({p.path()}, c1), 0) << all_text(c1);
  const std::string out = all_text(c1);
  EXPECT_NE(out.find("[assess] cible : sqlserver"), std::string::npos) << out;
  EXPECT_NE(out.find("Compta"), std::string::npos) << out;

  auto issue = [&](std::int64_t id, const std::string& rule) {
    return p.count("SELECT count(*) FROM migration_issues WHERE target = 'sqlserver' AND object_id = " +
                   std::to_string(id) + " AND rule_id = '" + rule + "'");
  };
  EXPECT_EQ(issue(mod, "vba_declare_not_ptrsafe"), 1);  // the commented one does not count
  EXPECT_EQ(issue(q, "query_user_function"), 1);
  EXPECT_EQ(issue(q, "query_domain_aggregate"), 1);
  EXPECT_EQ(issue(t, "table_no_primary_key"), 1);
  EXPECT_EQ(issue(t, "name_reserved_or_special"), 1);  // the column's, on its table
  EXPECT_EQ(issue(form, "form_activex_control"), 1);
  EXPECT_EQ(issue(form, "form_recordsource_in_code"), 1);
  EXPECT_EQ(issue(fm, "form_recordsource_in_code"), 0);
  // One estimate for each of the five objects made above: two modules, a query, a table and a
  // form.
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_estimates WHERE target = 'sqlserver'"), 5);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_rules"), static_cast<std::int64_t>(rule_catalogue().size()));
  // Rule hours of an object are the sum of its issues.
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_estimates e WHERE abs(e.rule_hours - (SELECT COALESCE(sum(effort_hours), 0) "
                    "FROM migration_issues i WHERE i.target = e.target AND i.object_id = e.object_id)) > 1e-9"),
            0);

  // Another target is stored beside; the same target is replaced, not added to.
  const auto issues = p.count("SELECT count(*) FROM migration_issues WHERE target = 'sqlserver'");
  CaptureConsole c2, c3;
  ASSERT_EQ(run({p.path(), "--target", "postgresql", "--quiet"}, c2), 0);
  // Repeats the first run's default target while the postgresql rows are already stored, so an
  // unchanged count shows that the old sqlserver rows were replaced.
  ASSERT_EQ(run({p.path(), "--json"}, c3), 0);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_issues WHERE target = 'sqlserver'"), issues);
  EXPECT_GT(p.count("SELECT count(*) FROM migration_issues WHERE target = 'postgresql'"), 0);
  const Json j = parse_json(c3.lines().back().text);
  EXPECT_EQ(j["target"], "sqlserver");
  EXPECT_EQ(j["issues"].get<std::int64_t>(), issues);
  // Sums by business process: the query alone is in "Ventes".
  ASSERT_EQ(j["processes"].size(), 1u);
  EXPECT_EQ(j["processes"][0]["process"], "Ventes");
  EXPECT_EQ(j["processes"][0]["objects"], 1);
  EXPECT_EQ(j["processes"][0]["issues"].get<std::int64_t>(),
            p.count("SELECT count(*) FROM migration_issues WHERE target = 'sqlserver' AND object_id = " + std::to_string(q)));

  // A model file changes the efforts of the next run.
  const auto model = p.dir() / "modele.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(model) << R"({"rules": {"form_activex_control": 10}})";
  CaptureConsole c4;
  ASSERT_EQ(run({p.path(), "--model", model.string(), "--quiet"}, c4), 0);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_issues WHERE rule_id = 'form_activex_control' AND target = 'sqlserver' "
                    "AND effort_hours = 10"),
            1);
}

TEST(MigrationAssess, BadInputIsRefusedAndLosesNothing) {
  tarnwick::testing::TempProject p;
  const auto src = p.source("Base");
  p.object(src, "macro", "AutoExec", std::nullopt, "Version =196611\r\n");
  CaptureConsole first;
  ASSERT_EQ(run({p.path(), "--quiet"}, first), 0);
  const auto stored = p.count("SELECT count(*) FROM migration_issues");
  // Without stored rows the later comparison would read 0 == 0 and prove nothing.
  ASSERT_GT(stored, 0);

  const auto bad_model = p.dir() / "bad.json";
  std::ofstream(bad_model) << R"({"nope": 1})";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{p.path(), "--target", "oracle"}, 2, "cible inconnue"},
      {{p.path(), "--model", bad_model.string()}, 2, "cle inconnue"},
      {{p.path(), "--model", (p.dir() / "absent.json").string()}, 2, "modele d'effort illisible"},
      {{(p.dir() / "absent.twproj").string()}, 2, ".twproj introuvable"},
      {{}, 2, "erreur"},
  };
  for (const auto& c : cases) {
    CaptureConsole console;
    EXPECT_EQ(run(c.args, console), c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(all_text(console).find(c.message), std::string::npos) << all_text(console);
  }
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_issues"), stored);

  // Not a project file: a database error.
  const auto junk = p.dir() / "junk.twproj";
  // The file exists, so the run gets past the missing-file refusal (status 2) and fails on the
  // content instead, with status 3.
  std::ofstream(junk) << "this is not SQLite, only text long enough to look like a header......";
  CaptureConsole console;
  EXPECT_EQ(run({junk.string()}, console), 3);
  EXPECT_NE(all_text(console).find("ERREUR"), std::string::npos);
}
