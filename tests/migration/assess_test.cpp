// The effort model's overrides and the assess command on small projects:
// what it stores, what a second run replaces, and how bad input is refused
// without touching what is stored.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "lineage/project_fixture.hpp"
#include "tarnwick/cli/assess.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/migration/effort.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using namespace tarnwick::migration;

TEST(MigrationEffort, OverridesAndRefusals) {
  EffortModel m = model_from_json(R"({"form_base": 3, "rules": {"vba_sendkeys": 5.5}, "grade_limits": [1, 2, 3, 4]})");
  EXPECT_EQ(m.form_base, 3.0);
  EXPECT_EQ(rule_effort(m, *find_rule("vba_sendkeys")), 5.5);
  EXPECT_EQ(rule_effort(m, *find_rule("vba_shell")), find_rule("vba_shell")->effort_hours);
  EXPECT_EQ(grade_for(m, 0.5), 1);
  EXPECT_EQ(grade_for(m, 2.0), 3);
  EXPECT_EQ(grade_for(m, 100.0), 5);
  // Blockers raise a grade, never above 5; a group's grade once.
  EXPECT_EQ(grade_for(m, 0.5, 2), 3);
  EXPECT_EQ(grade_for(m, 3.5, 3), 5);
  EXPECT_EQ(group_grade_for(m, 0.0, 7), 2);
  EXPECT_EQ(model_from_json(R"({"copy_factor": 0.5, "blocker_grade_step": 0})").blocker_grade_step, 0);

  const char* bad[] = {"[1]", "{\"form_bas\": 1}", "{\"form_base\": \"2\"}", "{\"form_base\": -1}",
                       "{\"rules\": {\"nope\": 1}}", "{\"grade_limits\": [3, 2, 4, 5]}", "{not json",
                       "{\"range_low\": 1.2}", "{\"range_high\": 0.5}", "{\"blocker_grade_step\": 1.5}"};
  for (const char* text : bad) EXPECT_THROW(model_from_json(text), std::runtime_error) << text;

  // Base effort grows with size and with each procedure's decisions.
  EffortModel d;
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

// Copies, rewrite overlaps, macros by their actions, grades raised by
// blockers and the two scenarios, as stored and as `assess --json` gives them.
TEST(MigrationAssess, CopiesOverlapsMacrosGradesAndScenarios) {
  tarnwick::testing::TempProject p;
  const auto x64 = p.source("App_x64");
  const auto x86 = p.source("App_x86");
  const std::string code =
      "Public Function Total()\r\n  Set rs = CurrentDb.OpenRecordset(\"T\")\r\n"
      "  Set o = CreateObject(\"Outlook.Application\")\r\nEnd Function\r\n";
  const auto m1 = p.object(x64, "module", "modOutils", R"({"vbe_type": 1})", code);
  const auto m2 = p.object(x86, "module", "modOutils", R"({"vbe_type": 1})", code);
  const auto m3 = p.object(x86, "module", "modAutre", R"({"vbe_type": 1})", code + "' autre\r\n");
  const auto blocked = p.object(x64, "module", "modApi", R"({"vbe_type": 1})",
                                "Declare Function A Lib \"k\" () As Long\r\nDeclare Function B Lib \"k\" () As Long\r\n");
  auto macro = [](int actions) {
    std::string text = "Version =196611\r\n";
    for (int i = 0; i < actions; ++i) text += "Begin\r\n    Action =\"OpenForm\"\r\n    Argument =\"f\"\r\nEnd\r\n";
    return text;
  };
  const auto mac1 = p.object(x64, "macro", "mcrCourt", std::nullopt, macro(1));
  const auto mac9 = p.object(x64, "macro", "mcrLong", std::nullopt, macro(9));
  const auto t = p.table(x64, "Clients", {"Nom"}, R"({"link_type": "local", "linked": false})");
  // A pass-through query is the server's SQL: no Access function rule reads it.
  const auto pass = p.object(x64, "query", "qPass", R"({"query_type": "passthrough"})",
                             "SELECT IsNull(a, 0), Format(d, 'yyyy') FROM dbo.T");
  CaptureConsole c;
  ASSERT_EQ(run({p.path(), "--json"}, c), 0) << all_text(c);
  const EffortModel d;
  auto real = [&](const std::string& sql) {
    auto db = p.open();
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.real(0);
  };
  auto est = [&](std::int64_t id, const char* column) {
    return real(std::string("SELECT ") + column + " FROM migration_estimates WHERE target = 'sqlserver' AND object_id = " +
                std::to_string(id));
  };
  // The twin of another database is a copy at copy_factor; a module that
  // differs by one comment line is not.
  EXPECT_EQ(p.count("SELECT copy_of FROM migration_estimates WHERE object_id = " + std::to_string(m2)), m1);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_estimates WHERE copy_of IS NOT NULL"), 1);
  EXPECT_NEAR(est(m2, "base_hours"), est(m1, "base_hours") * d.copy_factor, 1e-9);
  EXPECT_NEAR(est(m2, "rule_hours"), est(m1, "rule_hours") * d.copy_factor, 1e-9);
  EXPECT_NEAR(est(m3, "rule_hours"), est(m1, "rule_hours"), 1e-9);
  // The rewrite already rewrites the recordset line; the Outlook automation
  // needs a service beyond it. The upsizing keeps the code: recordsets (ODBC)
  // count there, Outlook does not.
  const double dao = find_rule("vba_dao_recordset")->effort_hours, outlook = find_rule("vba_office_automation")->effort_hours;
  EXPECT_NEAR(est(m1, "rule_hours"), outlook, 1e-9);
  EXPECT_NEAR(est(m1, "upsizing_hours"), est(m1, "base_hours") * d.upsizing_review_factor + dao, 1e-9);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_issues WHERE object_id = " + std::to_string(pass)), 1);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_issues WHERE rule_id = 'query_passthrough' AND object_id = " +
                    std::to_string(pass)),
            1);
  // Macros by their actions.
  EXPECT_NEAR(est(mac9, "base_hours") - est(mac1, "base_hours"), 8 * d.macro_per_action, 1e-9);
  // A local table is recreated, its schema issues met, in both scenarios.
  EXPECT_GT(est(t, "rule_hours"), 0.0);  // no key
  EXPECT_NEAR(est(t, "upsizing_hours"), est(t, "base_hours") + est(t, "rule_hours"), 1e-9);
  // Two blockers raise the grade of the module's hours by two.
  const double hours = est(blocked, "base_hours") + est(blocked, "rule_hours");
  EXPECT_LT(hours, d.grade_limits[1]);
  EXPECT_EQ(p.count("SELECT grade FROM migration_estimates WHERE object_id = " + std::to_string(blocked)),
            (hours < d.grade_limits[0] ? 1 : 2) + 2);

  const Json j = parse_json(c.lines().back().text);
  ASSERT_EQ(j["scenarios"].size(), 2u);
  EXPECT_EQ(j["scenarios"][0]["scenario"], "upsizing");
  EXPECT_EQ(j["scenarios"][1]["scenario"], "rewrite");
  const double rewrite = real("SELECT sum(base_hours + rule_hours) FROM migration_estimates");
  const double upsizing = real("SELECT sum(upsizing_hours) FROM migration_estimates");
  EXPECT_NEAR(j["scenarios"][1]["hours"].get<double>(), rewrite, 1e-9);
  EXPECT_NEAR(j["scenarios"][0]["hours"].get<double>(), upsizing, 1e-9);
  EXPECT_LT(upsizing, rewrite);
  for (const auto& x : j["scenarios"]) {
    EXPECT_NEAR(x["hours_low"].get<double>(), x["hours"].get<double>() * d.range_low, 1e-9);
    EXPECT_NEAR(x["hours_high"].get<double>(), x["hours"].get<double>() * d.range_high, 1e-9);
    EXPECT_FALSE(x["assumptions"].get<std::string>().empty());
  }
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_scenarios WHERE target = 'sqlserver'"), 2);
  // The databases' grades: App_x64 holds a blocker, App_x86 none.
  for (const auto& db : j["databases"])
    EXPECT_EQ(db["grade"].get<int>(), 1 + (db["blocking"].get<int>() > 0 ? 1 : 0)) << db["database"];
}

// An application family priced once: the master in full even when a member
// was read first, a copy's objects as copies of the master's whatever their
// content, a version's identical objects as copies and its changed ones in
// full; without the estate tables the first read is priced.
TEST(MigrationAssess, FamiliesPricedOnceFromTheirMaster) {
  tarnwick::testing::TempProject p;
  const std::string code = "Public Function Total()\r\n  Set o = CreateObject(\"Outlook.Application\")\r\nEnd Function\r\n";
  const auto copy = p.source("Gestion_Paul");  // read before its master; no copy word in its name
  const auto master = p.source("Gestion");
  const auto version = p.source("Gestion_v2");
  const auto c_same = p.object(copy, "module", "modOutils", R"({"vbe_type": 1})", code);
  const auto c_diff = p.object(copy, "module", "modCalcul", R"({"vbe_type": 1})", code + "' sauvegarde\r\n");
  const auto c_own = p.object(copy, "module", "modLocal", R"({"vbe_type": 1})", code + "' local\r\n");
  const auto m_same = p.object(master, "module", "modOutils", R"({"vbe_type": 1})", code);
  const auto m_diff = p.object(master, "module", "modCalcul", R"({"vbe_type": 1})", code);
  const auto v_same = p.object(version, "module", "modOutils", R"({"vbe_type": 1})", code);
  const auto v_diff = p.object(version, "module", "modCalcul", R"({"vbe_type": 1})", code + "' v2\r\n");
  auto copy_of = [&](std::int64_t id) {
    return p.count("SELECT coalesce(copy_of, 0) FROM migration_estimates WHERE object_id = " + std::to_string(id));
  };
  CaptureConsole c;
  ASSERT_EQ(run({p.path(), "--quiet"}, c), 0) << all_text(c);
  EXPECT_EQ(copy_of(m_same), c_same);  // no family: the first read is priced
  EXPECT_EQ(copy_of(c_diff), 0);
  {
    auto db = p.open();
    db.exec("INSERT INTO app_families (id, name, members, master_source_id) VALUES (1, 'Gestion', 3, " +
            std::to_string(master) + ")");
    auto st = db.prepare("INSERT INTO source_families (source_id, family_id, similarity, role, rank, shared, total) "
                         "VALUES (?, 1, ?, ?, 1, 2, 2)");
    const std::tuple<std::int64_t, double, const char*> members[] = {
        {master, 1.0, "master"}, {copy, 1.0, "copy"}, {version, 0.5, "version"}};
    for (const auto& [id, similarity, role] : members) {
      st.bind(1, id).bind(2, similarity).bind(3, role);
      st.run();
      st.reset();
    }
  }
  ASSERT_EQ(run({p.path(), "--quiet"}, c), 0) << all_text(c);
  const struct {
    std::int64_t object, copy_of;
  } cases[] = {{m_same, 0},     {m_diff, 0},     {c_same, m_same}, {c_diff, m_diff},
               {c_own, 0},      {v_same, m_same}, {v_diff, 0}};
  for (const auto& k : cases) EXPECT_EQ(copy_of(k.object), k.copy_of) << k.object;
  auto hours = [&](std::int64_t id) {
    auto db = p.open();
    auto st = db.prepare("SELECT base_hours + rule_hours, upsizing_hours FROM migration_estimates WHERE object_id = " +
                         std::to_string(id));
    EXPECT_TRUE(st.step());
    return std::pair{st.real(0), st.real(1)};
  };
  const EffortModel d;
  for (auto [copied, priced] : {std::pair{c_diff, m_diff}, std::pair{v_same, m_same}}) {
    EXPECT_NEAR(hours(copied).first, hours(priced).first * d.copy_factor, 1e-9);
    EXPECT_NEAR(hours(copied).second, hours(priced).second * d.copy_factor, 1e-9);
  }
  EXPECT_GT(hours(v_diff).first, hours(m_diff).first * d.copy_factor * 2);
}

// Two identical databases, the copy read first (its name sorts before the
// original's): the original is priced in full and the copy at copy_factor;
// with the estate's families the master is, whichever its name.
TEST(MigrationAssess, IdenticalDatabasesPricedFromTheOriginal) {
  tarnwick::testing::TempProject p;
  const std::string code = "Public Function Total()\r\n  Set o = CreateObject(\"Outlook.Application\")\r\nEnd Function\r\n";
  const auto copy = p.source("Gestion - Copie");
  const auto original = p.source("Gestion");
  std::map<std::int64_t, std::vector<std::int64_t>> objects;  // by database, in the same order
  for (auto s : {copy, original}) {
    objects[s].push_back(p.object(s, "module", "modOutils", R"({"vbe_type": 1})", code));
    objects[s].push_back(p.object(s, "query", "qClients", std::nullopt, "SELECT Nom FROM Clients WHERE IsNull(Nom)"));
    objects[s].push_back(p.table(s, "Clients", {"Nom"}, R"({"link_type": "local", "linked": false})"));
  }
  auto split = [&] {  // hours of each database, rewrite and upsizing
    auto db = p.open();
    std::map<std::int64_t, std::pair<double, double>> out;
    auto st = db.prepare("SELECT o.source_id, sum(e.base_hours + e.rule_hours), sum(e.upsizing_hours) "
                         "FROM migration_estimates e JOIN objects o ON o.id = e.object_id GROUP BY 1");
    while (st.step()) out[st.int64(0)] = {st.real(1), st.real(2)};
    return out;
  };
  auto check = [&](std::int64_t full, std::int64_t small, const char* when) {
    CaptureConsole c;
    ASSERT_EQ(run({p.path(), "--quiet"}, c), 0) << all_text(c);
    for (size_t i = 0; i < objects[full].size(); ++i) {
      const auto priced = objects[full][i], copied = objects[small][i];
      EXPECT_EQ(p.count("SELECT coalesce(copy_of, 0) FROM migration_estimates WHERE object_id = " + std::to_string(copied)),
                priced) << when;
      EXPECT_EQ(p.count("SELECT coalesce(copy_of, 0) FROM migration_estimates WHERE object_id = " + std::to_string(priced)),
                0) << when;
    }
    const auto h = split();
    const EffortModel d;
    EXPECT_GT(h.at(full).first, 1.0) << when;
    EXPECT_NEAR(h.at(small).first, h.at(full).first * d.copy_factor, 1e-9) << when;
    EXPECT_NEAR(h.at(small).second, h.at(full).second * d.copy_factor, 1e-9) << when;
  };
  check(original, copy, "sans familles");
  {
    // The estate found the copy-named file to be the master (changed last).
    auto db = p.open();
    db.exec("INSERT INTO app_families (id, name, members, master_source_id) VALUES (1, 'Gestion', 2, " +
            std::to_string(copy) + ")");
    db.exec("INSERT INTO source_families (source_id, family_id, similarity, role, rank, shared, total) VALUES (" +
            std::to_string(copy) + ", 1, 1.0, 'master', 1, 3, 3), (" + std::to_string(original) +
            ", 1, 1.0, 'copy', 2, 3, 3)");
  }
  check(copy, original, "maitre de la famille");
}

// A project assessed before the scenario columns existed gains them, its
// rows kept.
TEST(MigrationAssess, OlderEstimatesTableGainsTheNewColumns) {
  tarnwick::testing::TempProject p;
  const auto src = p.source("A");
  const auto t = p.table(src, "T", {"a"}, R"({"link_type": "local", "linked": false})");
  {
    auto db = p.open();
    db.exec("CREATE TABLE migration_estimates (target TEXT NOT NULL, object_id INTEGER NOT NULL, base_hours REAL NOT NULL, "
            "rule_hours REAL NOT NULL, grade INTEGER NOT NULL, PRIMARY KEY (target, object_id))");
    db.exec("INSERT INTO migration_estimates VALUES ('postgresql', " + std::to_string(t) + ", 1.5, 0, 1)");
  }
  CaptureConsole c;
  ASSERT_EQ(run({p.path(), "--quiet"}, c), 0) << all_text(c);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_estimates WHERE target = 'postgresql' AND upsizing_hours IS NULL"), 1);
  EXPECT_EQ(p.count("SELECT count(*) FROM migration_estimates WHERE target = 'sqlserver' AND upsizing_hours > 0"), 1);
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
