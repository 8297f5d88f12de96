// The enrichment run on small project files with an in-process client.
#include <gtest/gtest.h>

#include <set>

#include "ai/fake_client.hpp"
#include "lineage/project_fixture.hpp"
#include "tarnwick/ai/pipeline.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::ai {
namespace {

using testing::FakeClient;
using testing::TempProject;

// Describes every object and suggests one process per object, chosen by `pick`.
FakeClient::Classify answer_with(std::function<Suggestion(const ObjectContext&)> pick) {
  return [pick](const std::vector<ObjectContext>& batch, const Taxonomy&) {
    ClassifyResult r;
    for (const auto& o : batch) {
      r.descriptions.push_back({o.object_id, "Desc " + o.name});
      if (pick) r.suggestions.push_back(pick(o));
    }
    return r;
  };
}

std::vector<std::string> out_lines(const CaptureConsole& c) {
  std::vector<std::string> out;
  for (const auto& l : c.lines()) out.push_back(l.text);
  return out;
}

struct Project : TempProject {
  std::int64_t src = source("Ventes");
  Project() {
    NullConsole quiet;
    storage::migrate_twproj(path(), quiet);
  }
  std::int64_t process_id(const std::string& name) {
    auto db = open();
    auto st = db.prepare("SELECT id FROM processes WHERE name = ?");
    st.bind(1, name);
    return st.step() ? st.int64(0) : -1;
  }
  void assign(std::int64_t object, const std::string& process, const std::string& source, const std::string& status) {
    auto db = open();
    auto st = db.prepare("INSERT INTO object_processes (object_id, process_id, source, status) VALUES (?, ?, ?, ?)");
    st.bind(1, object).bind(2, process_id(process)).bind(3, source).bind(4, status);
    st.run();
  }
  std::string text(const std::string& sql) {
    auto db = open();
    auto st = db.prepare(sql);
    std::string out;
    while (st.step()) {
      for (int i = 0; i < st.columns(); ++i) out += (i ? "|" : "") + st.text(i);
      out += "\n";
    }
    return out;
  }
};

TEST(Enrich, OneWorkerBatchesThresholdAndDiscoveredProcess) {
  Project p;
  for (int i = 0; i < 25; ++i) p.object(p.src, "query", "q" + std::string(i < 10 ? "0" : "") + std::to_string(i), {}, "SELECT 1");
  // q00: 0.9 -> accepted; q01: 0.89 -> pending; q02: "parametrage", without its case and accent -> the stored
  // "Paramétrage"; others: a new process.
  FakeClient client(answer_with([](const ObjectContext& o) -> Suggestion {
    if (o.name == "q00") return {o.object_id, "Facturation client", 0.9, "r"};
    if (o.name == "q01") return {o.object_id, "Facturation client", 0.89, "r"};
    if (o.name == "q02") return {o.object_id, "parametrage", 0.95, "r"};
    return {o.object_id, "Nouveau process", 0.5, "r"};
  }));
  CaptureConsole console;
  EnrichConfig config;
  config.workers = 1;
  const EnrichStats stats = enrich_project(p.path(), client, config, console);

  const auto lines = out_lines(console);
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], "[migrate] 10 process deja presents, skip seed");
  EXPECT_EQ(lines[1], "[enrich] 25 objets a classifier (batch=10, workers=1, seuil auto-accept=90%)");
  EXPECT_EQ(lines[2], "[enrich] 3 batches a envoyer");
  EXPECT_EQ(lines[3], "[enrich] batch 1/3 (10 objets)...");
  ASSERT_EQ(client.batches().size(), 3u);
  EXPECT_EQ(client.batches()[2].size(), 5u);
  // The process created by batch 1 is offered to batch 2.
  EXPECT_EQ(client.taxonomies()[0].size(), 10u);
  EXPECT_EQ(client.taxonomies()[1].size(), 11u);

  EXPECT_EQ(stats.total_objects, 25);
  EXPECT_EQ(stats.batches, 3);
  EXPECT_EQ(stats.descriptions_inserted, 25);
  EXPECT_EQ(stats.accepted, 2);
  EXPECT_EQ(stats.pending, 23);
  EXPECT_EQ(p.text("SELECT o.name, pr.name, op.status, op.source FROM object_processes op JOIN objects o ON o.id = op.object_id "
                   "JOIN processes pr ON pr.id = op.process_id WHERE o.name IN ('q00', 'q01', 'q02') ORDER BY o.name"),
            "q00|Facturation client|accepted|ai\nq01|Facturation client|pending|ai\nq02|Paramétrage|accepted|ai\n");
  EXPECT_EQ(p.text("SELECT name, description, color, display_order FROM processes ORDER BY display_order DESC LIMIT 1"),
            "Nouveau process|(découvert par IA)|#607d8b|10\n");
  EXPECT_EQ(p.text("SELECT description, model FROM object_descriptions WHERE object_id = (SELECT id FROM objects WHERE name = 'q05')"),
            "Desc q05|fake-model\n");

  // The report, after the last batch line.
  const std::vector<std::string> tail(lines.end() - 16, lines.end());
  const std::vector<std::string> expected_tail = {
      "",
      std::string(60, '='),
      tail[2],  // timing varies
      "  - objets traites : 25",
      "  - batches        : 3",
      "  - descriptions   : 25 inserees, 0 mises a jour, 0 deja presentes",
      "  - suggestions    : 25",
      "    -> accepted    : 2",
      "    -> pending     : 23",
      "    -> skipped     : 0",
      "  - erreurs        : 0",
      "  - repartition par process :",
      "        22  Nouveau process",
      "         2  Facturation client",
      "         1  Paramétrage",  // the stored name, not the answer's spelling
      std::string(60, '='),
  };
  EXPECT_EQ(tail, expected_tail);
  EXPECT_EQ(tail[2].rfind("[enrich] TERMINE en ", 0), 0u);
  EXPECT_NE(tail[2].find(" objets/s, workers=1)"), std::string::npos);
}

// A reply naming a new process for each of many suggestions creates
// MAX_NEW_PROCESSES_PER_RUN of them; the others are skipped, said once, and
// known processes are still attached.
TEST(Enrich, NewProcessesPerRunAreBounded) {
  Project p;
  for (int i = 0; i < 3; ++i) p.object(p.src, "query", "q" + std::to_string(i), {}, "SELECT 1");
  FakeClient client([](const std::vector<ObjectContext>& batch, const Taxonomy&) {
    ClassifyResult r;
    for (const auto& o : batch) {
      for (int k = 0; k < 40; ++k) r.suggestions.push_back({o.object_id, o.name + " process " + std::to_string(k), 0.95, ""});
      r.suggestions.push_back({o.object_id, "Facturation client", 0.95, ""});
    }
    return r;
  });
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    p.open().exec("DELETE FROM object_processes; DELETE FROM processes WHERE description = '(découvert par IA)'");
    CaptureConsole console;
    EnrichConfig config;
    config.workers = workers;
    config.batch_size = 1;
    const EnrichStats stats = enrich_project(p.path(), client, config, console);
    EXPECT_EQ(p.text("SELECT count(*) FROM processes WHERE description = '(découvert par IA)'"),
              std::to_string(MAX_NEW_PROCESSES_PER_RUN) + "\n");
    EXPECT_EQ(stats.accepted, MAX_NEW_PROCESSES_PER_RUN + 3);
    EXPECT_EQ(stats.skipped, 3 * 40 - MAX_NEW_PROCESSES_PER_RUN);
    EXPECT_EQ(p.text("SELECT count(*) FROM object_processes op JOIN processes pr ON pr.id = op.process_id "
                     "WHERE pr.name = 'Facturation client'"),
              "3\n");
    const std::string out = console.out_text();
    const std::string said = "[enrich] 50 process nouveaux deja crees par ce lancement";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos);
  }
}

TEST(Enrich, UserAssignmentsWinAndASecondRunSkipsDescriptions) {
  Project p;
  const auto kept = p.object(p.src, "table", "tKept");        // user-accepted: never sent
  const auto rejected = p.object(p.src, "table", "tRejected");  // user-rejected assignment to Paramétrage
  const auto plain = p.object(p.src, "form", "fPlain");
  p.assign(kept, "Paramétrage", "user", "accepted");
  p.assign(rejected, "Paramétrage", "user", "rejected");
  // The answer spells the name without its accent: it is the same process.
  FakeClient client(answer_with([](const ObjectContext& o) { return Suggestion{o.object_id, "Parametrage", 0.99, "r"}; }));
  EnrichConfig config;
  config.verbose = false;
  CaptureConsole console;
  auto first = enrich_project(p.path(), client, config, console);
  EXPECT_EQ(first.total_objects, 2);
  EXPECT_EQ(first.skipped, 1);
  EXPECT_EQ(first.accepted, 1);
  EXPECT_EQ(first.by_process, (std::vector<std::pair<std::string, std::int64_t>>{{"Paramétrage", 1}}));
  EXPECT_EQ(p.text("SELECT object_id, source, status FROM object_processes ORDER BY object_id"),
            std::to_string(kept) + "|user|accepted\n" + std::to_string(rejected) + "|user|rejected\n" +
                std::to_string(plain) + "|ai|accepted\n");
  EXPECT_EQ(console.out_text(), "[migrate] 10 process deja presents, skip seed\n");

  // Objects whose assignments all come from the AI are sent again; their descriptions are kept.
  auto second = enrich_project(p.path(), client, config, console);
  EXPECT_EQ(second.total_objects, 2);
  EXPECT_EQ(second.descriptions_skipped, 2);
  EXPECT_EQ(second.descriptions_inserted, 0);

  config.force_redescribe = true;
  config.describe_only = true;
  auto forced = enrich_project(p.path(), client, config, console);
  EXPECT_EQ(forced.total_objects, 3);
  EXPECT_EQ(forced.descriptions_updated, 2);
  EXPECT_EQ(forced.descriptions_inserted, 1);
  EXPECT_EQ(forced.suggestions, 0);
}

TEST(Enrich, SeveralWorkersFailedBatchesAndFailedWrites) {
  Project p;
  std::set<std::int64_t> all;
  for (int i = 0; i < 30; ++i) all.insert(p.object(p.src, "macro", "m" + std::to_string(100 + i)));
  // Batch 2 fails; batch 3 also describes an object that does not exist.
  FakeClient client([&](const std::vector<ObjectContext>& batch, const Taxonomy&) {
    if (batch[0].name == "m110") throw AIError("HTTP 500 : boom\x1b]0;titre\x07\x1b[2J\nfaux");
    ClassifyResult r;
    for (const auto& o : batch) {
      r.descriptions.push_back({o.object_id, "d"});
      r.suggestions.push_back({o.object_id, "Decouvert " + o.name, 0.95, ""});
    }
    if (batch[0].name == "m120") r.descriptions.push_back({999999, "orpheline"});
    return r;
  });
  EnrichConfig config;
  config.workers = 3;
  CaptureConsole console;
  const auto stats = enrich_project(p.path(), client, config, console);
  EXPECT_EQ(stats.batches, 2);
  EXPECT_EQ(stats.errors, 2);
  EXPECT_EQ(stats.descriptions_inserted, 20);
  EXPECT_EQ(stats.workers, 3);
  // Every batch saw the taxonomy as it was before the run.
  for (const auto& t : client.taxonomies()) EXPECT_EQ(t.size(), 10u);
  const std::string out = console.out_text();
  // The service's text is printed with its control characters escaped (its
  // line feeds kept: an error may have several lines).
  EXPECT_NE(out.find("[enrich] ERREUR batch 2 : HTTP 500 : boom\\x1b]0;titre\\x07\\x1b[2J\nfaux\n"), std::string::npos);
  EXPECT_NE(out.find("[enrich] ERREUR write desc : "), std::string::npos);
  EXPECT_NE(out.find(" OK (#1, 10 desc, 10 sugg)\n"), std::string::npos);
  EXPECT_NE(out.find(" OK (#3, 11 desc, 10 sugg)\n"), std::string::npos);
  EXPECT_EQ(p.count("SELECT COUNT(*) FROM processes"), 30);

  // Not verbose: only the batch error line is printed.
  CaptureConsole quiet;
  config.verbose = false;
  enrich_project(p.path(), client, config, quiet);
  EXPECT_EQ(quiet.out_text(), "[migrate] 30 process deja presents, skip seed\n[enrich] ERREUR batch 2 : HTTP 500 : "
                              "boom\\x1b]0;titre\\x07\\x1b[2J\nfaux\n");
}

TEST(Enrich, EmptyProjectLimitsKindsAndContexts) {
  Project p;
  FakeClient client(answer_with({}));
  CaptureConsole console;
  EnrichConfig config;
  auto none = enrich_project(p.path(), client, config, console);
  EXPECT_EQ(none.total_objects, 0);
  EXPECT_TRUE(client.batches().empty());
  EXPECT_NE(console.out_text().find("[enrich] 0 objets a classifier"), std::string::npos);
  EXPECT_NE(console.out_text().find("[enrich] 0 batches a envoyer\n"), std::string::npos);
  EXPECT_NE(console.out_text().find("s (0.0 objets/s, workers=4)\n"), std::string::npos);

  // Columns by ordinal, references, snippet bound, kinds and limit.
  const auto t = p.object(p.src, "table", "tFactures");
  p.object(p.src, "column", "Montant", std::string("{\"ordinal\": 2}"), {}, t);
  p.object(p.src, "column", "Id", std::string("{\"ordinal\": 1}"), {}, t);
  p.object(p.src, "column", "", std::string("{\"ordinal\": 3}"), {}, t);
  const auto q = p.object(p.src, "query", "qFactures", {}, std::string(2000, 'x'));
  p.edge(q, t);
  p.object(p.src, "module", "zModule", {}, "Sub A()");
  config.include_kinds = {"table", "query"};
  config.limit = 5;
  config.workers = 1;
  enrich_project(p.path(), client, config, console);
  ASSERT_EQ(client.batches().size(), 1u);
  const auto batch = client.batches()[0];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].name, "qFactures");
  EXPECT_EQ(batch[0].snippet.size(), 1500u);
  EXPECT_EQ(batch[0].references, std::vector<std::string>{"tFactures"});
  EXPECT_EQ(batch[0].source_name, "Ventes");
  EXPECT_EQ(batch[1].columns, (std::vector<std::string>{"Id", "Montant"}));

  config.limit = 1;
  enrich_project(p.path(), client, config, console);
  EXPECT_EQ(client.batches().back().size(), 1u);

  EXPECT_THROW(enrich_project(p.path() + ".absent", client, config, console), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick::ai
