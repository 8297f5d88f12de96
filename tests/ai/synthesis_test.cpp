// Process synthesis: the brief's layout and limits, and the run on a small
// project with an in-process client.
#include <gtest/gtest.h>

#include "ai/fake_client.hpp"
#include "lineage/project_fixture.hpp"
#include "tarnwick/lineage/synthesizer.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::lineage {
namespace {

using testing::FakeClient;
using testing::TempProject;

struct Project : TempProject {
  std::int64_t src = source("Ventes");
  Project() {
    NullConsole quiet;
    storage::migrate_twproj(path(), quiet);
  }
  std::int64_t process(const std::string& name, const std::string& description = "") {
    auto db = open();
    auto st = db.prepare("INSERT INTO processes (name, description, display_order) VALUES (?, ?, 100)");
    st.bind(1, name).bind(2, description);
    st.run();
    return db.last_insert_id();
  }
  void assign(std::int64_t object, std::int64_t process, const std::string& status = "accepted") {
    auto db = open();
    auto st = db.prepare("INSERT INTO object_processes (object_id, process_id, source, status) VALUES (?, ?, 'ai', ?)");
    st.bind(1, object).bind(2, process).bind(3, status);
    st.run();
  }
  void describe(std::int64_t object, const std::string& text) {
    auto db = open();
    auto st = db.prepare("INSERT INTO object_descriptions (object_id, description) VALUES (?, ?)");
    st.bind(1, object).bind(2, text);
    st.run();
  }
  void io(std::int64_t object, const std::string& direction, const std::string& mechanism, const std::string& target) {
    auto db = open();
    auto st = db.prepare("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (?, ?, ?, ?)");
    st.bind(1, object).bind(2, direction).bind(3, mechanism).bind(4, target);
    st.run();
  }
  std::string brief(std::int64_t process, const std::string& name, const std::string& description = "") {
    auto db = open();
    return _build_process_brief(db, process, name, description);
  }
};

TEST(ProcessBrief, LayoutOfASmallProcess) {
  Project p;
  const auto pid = p.process("Facturation", "Emission des factures");
  const auto t = p.object(p.src, "table", "tblFactures");
  const auto q = p.object(p.src, "query", "qMajFactures", {}, "UPDATE  tblFactures\n\tSET Paye = True\r\n  WHERE Id > 0 ");
  const auto m = p.object(p.src, "module", "modExport", {}, "Sub Export()\n    DoCmd.TransferSpreadsheet acExport\nEnd Sub");
  const auto f = p.object(p.src, "form", "frmSaisie");
  const auto pending = p.object(p.src, "report", "rptPending");
  for (auto id : {t, q, m, f}) p.assign(id, pid);
  p.assign(pending, pid, "pending");
  p.describe(t, "Stocke les factures.");
  p.describe(q, std::string(250, 'd'));
  p.io(f, "input", "user_form", "tblFactures");
  p.io(t, "input", "user_form", "tblFactures");  // same pair: written once
  p.io(q, "input", "sql_read", "tblFactures");
  p.io(q, "output", "sql_update", "tblFactures");
  p.io(m, "output", "file_export_excel", "");

  const std::string expected =
      "# PROCESS : Facturation\n"
      "Description officielle : Emission des factures\n"
      "\n"
      "Total objets taggues : 4\n"
      "  - tables : 1\n"
      "  - querys : 1\n"
      "  - forms : 1\n"
      "  - modules : 1\n"
      "\n"
      "## ECHANTILLON OBJETS AVEC DESCRIPTION IA\n"
      "\n"
      "### tables (1)\n"
      "- **tblFactures** : Stocke les factures.\n"
      "\n"
      "### querys (1)\n"
      "- **qMajFactures** : " + std::string(200, 'd') + "\n"
      "\n"
      "### forms (1)\n"
      "- **frmSaisie**\n"
      "\n"
      "### modules (1)\n"
      "- **modExport**\n"
      "\n"
      "## ENTREES DETECTEES (couche 1 deterministe)\n"
      "- [sql_read] qMajFactures -> tblFactures\n"
      "- [user_form] frmSaisie -> tblFactures\n"
      "\n"
      "## SORTIES DETECTEES (couche 1 deterministe)\n"
      "- [file_export_excel] modExport -> \n"
      "- [sql_update] qMajFactures -> tblFactures\n"
      "\n"
      "## EXTRAITS SQL REPRESENTATIFS (action queries)\n"
      "- **qMajFactures** : `UPDATE tblFactures SET Paye = True WHERE Id > 0`\n"
      "\n"
      "## EXTRAITS VBA REPRESENTATIFS\n"
      "- **modExport** : `Sub Export() DoCmd.TransferSpreadsheet acExport End Sub`";
  EXPECT_EQ(p.brief(pid, "Facturation", "Emission des factures"), expected);
  EXPECT_EQ(p.brief(p.process("Vide"), "Vide"), "");
}

TEST(ProcessBrief, LimitsOnSamplesPairsAndExtracts) {
  Project p;
  const auto pid = p.process("Gros");
  std::vector<std::int64_t> queries;
  for (int i = 0; i < 14; ++i) {
    const auto q = p.object(p.src, "query", "q" + std::to_string(10 + i), {}, "INSERT INTO t" + std::string(600, ' ') + "x");
    p.assign(q, pid);
    queries.push_back(q);
    p.io(q, "output", "sql_insert", "t");
  }
  for (int i = 0; i < 45; ++i) p.io(queries[i % 14], "input", "sql_read", "src" + std::to_string(100 + i));
  for (int i = 0; i < 5; ++i) {
    const auto m = p.object(p.src, "module", "mod" + std::to_string(i), {}, std::string(600, 'v'));
    p.assign(m, pid);
    p.io(m, "output", "vba_recordset_write", "t");
  }
  const std::string brief = p.brief(pid, "Gros");
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = brief.find(needle); at != std::string::npos; at = brief.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_NE(brief.find("### querys (14)\n"), std::string::npos);
  EXPECT_NE(brief.find("- **q21**\n- ... et 2 autres\n"), std::string::npos);
  EXPECT_EQ(count("- [sql_read] "), 30u);
  EXPECT_NE(brief.find("- ... (15 entrees de plus)\n"), std::string::npos);
  // 14 identical output pairs (sql_insert, t) + 5 (vba_recordset_write, t): two lines, no closing line.
  EXPECT_EQ(count("- [sql_insert] "), 1u);
  EXPECT_EQ(brief.find("sorties de plus"), std::string::npos);
  // Action queries: six, the extract is "INSERT INTO t" (the x lies past 400 characters).
  EXPECT_EQ(count(": `INSERT INTO t`"), 6u);
  // Modules: three, 400 characters each.
  EXPECT_EQ(count(": `" + std::string(400, 'v') + "`"), 3u);
  EXPECT_EQ(brief.substr(brief.size() - 407), "** : `" + std::string(400, 'v') + "`");
}

TEST(ProcessBrief, AProcessWithMoreObjectsThanBoundParametersAllowed) {
  Project p;
  const auto pid = p.process("Enorme");
  {
    auto db = p.open();
    db.exec("BEGIN");
    auto obj = db.prepare("INSERT INTO objects (source_id, kind, name, normalized_name) VALUES (?, 'table', ?, ?)");
    auto as = db.prepare("INSERT INTO object_processes (object_id, process_id, source, status) VALUES (?, ?, 'ai', 'accepted')");
    for (int i = 0; i < 33000; ++i) {
      obj.reset();
      obj.bind(1, p.src).bind(2, "t" + std::to_string(i)).bind(3, "t" + std::to_string(i));
      obj.run();
      as.reset();
      as.bind(1, db.last_insert_id()).bind(2, pid);
      as.run();
    }
    db.exec("COMMIT");
  }
  p.io(1, "input", "odbc_link", "dbo.X");
  const std::string brief = p.brief(pid, "Enorme");
  EXPECT_NE(brief.find("Total objets taggues : 33000\n"), std::string::npos);
  EXPECT_NE(brief.find("- ... et 32988 autres"), std::string::npos);
  EXPECT_NE(brief.find("- [odbc_link] t0 -> dbo.X"), std::string::npos);
}

TEST(SynthesizeAll, WritesSectionsCountsErrorsAndSkipsDoneProcesses) {
  Project p;
  const auto a = p.process("Achats");
  const auto b = p.process("Budget");
  const auto c = p.process("Pending seulement");
  const auto o1 = p.object(p.src, "table", "t1");
  const auto o2 = p.object(p.src, "table", "t2");
  p.assign(o1, a);
  p.assign(o2, b);
  p.assign(o1, c, "pending");
  FakeClient client({}, [](const std::string& system, const std::string& user) -> std::string {
    EXPECT_EQ(system, std::string(SYNTH_SYSTEM_PROMPT));
    if (user.find("# PROCESS : Budget") == 0) return "pas du json";
    return R"({"inputs_md": " - Saisie ", "outputs_md": ["- A", "- B"], "flow_md": "1. Etape"})";
  });
  CaptureConsole console;
  const SynthStats stats = synthesize_all(p.path(), client, 2, false, true, console);
  EXPECT_EQ(stats.total_processes, 2);
  EXPECT_EQ(stats.synthesized, 1);
  EXPECT_EQ(stats.errors, 1);
  EXPECT_EQ(stats.skipped_empty, 0);
  const std::string out = console.out_text();
  EXPECT_NE(out.find("[synth] 2 process avec objets taggues (workers=2, force=False)\n"), std::string::npos);
  EXPECT_NE(out.find("[synth] ERREUR 'Budget' : JSON invalide : "), std::string::npos);
  EXPECT_EQ(out.find("JSON invalide : JSON invalide"), std::string::npos) << out;
  EXPECT_NE(out.find(" OK : Achats\n"), std::string::npos);
  EXPECT_NE(out.find("\n" + std::string(60, '=') + "\n[synth] Synthese terminee en "), std::string::npos);
  EXPECT_NE(out.find("s\n  - process synthetises : 1\n  - vides (sans objets) : 0\n  - erreurs             : 1\n" +
                     std::string(60, '=') + "\n"),
            std::string::npos);
  auto db = p.open();
  auto st = db.prepare("SELECT process_id, inputs_md, outputs_md, rules_md, flow_md, model FROM process_analysis");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), a);
  EXPECT_EQ(st.text(1), "- Saisie");
  EXPECT_EQ(st.text(2), "- A\n- B");
  EXPECT_EQ(st.text(3), "");
  EXPECT_EQ(st.text(4), "1. Etape");
  EXPECT_EQ(st.text(5), "fake-model");
  EXPECT_FALSE(st.step());

  // Only the failed process is sent again; once all are done nothing is sent.
  CaptureConsole second;
  FakeClient rules({}, [](const std::string&, const std::string&) { return std::string(R"({"rules_md": "- R"})"); });
  synthesize_all(p.path(), rules, 4, false, true, second);
  EXPECT_NE(second.out_text().find("[synth] 1 process deja synthetises, ignores (--force pour regenerer)\n"), std::string::npos);
  EXPECT_EQ(rules.users().size(), 1u);
  CaptureConsole third;
  synthesize_all(p.path(), rules, 4, false, true, third);
  EXPECT_EQ(third.out_text(),
            "[migrate] 13 process deja presents, skip seed\n"
            "[synth] 2 process avec objets taggues (workers=4, force=False)\n"
            "[synth] 2 process deja synthetises, ignores (--force pour regenerer)\n"
            "[synth] Rien a synthetiser.\n");
  // With force every process is replaced.
  CaptureConsole forced;
  const auto again = synthesize_all(p.path(), rules, 1, true, false, forced);
  EXPECT_EQ(again.synthesized, 2);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM process_analysis WHERE rules_md = '- R'"), 2);
  EXPECT_EQ(forced.out_text(), "[migrate] 13 process deja presents, skip seed\n");
}

}  // namespace
}  // namespace tarnwick::lineage
