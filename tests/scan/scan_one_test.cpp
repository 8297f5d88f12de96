// scan_one over databases whose extraction records are built in the test.
#include <gtest/gtest.h>

#include "rich_db.hpp"
#include "scan_support.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/password_mask.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
using namespace scan_test;

namespace {

const std::string kMaskedConnect =
    "ODBC;DSN=Ventes;UID=sa;PWD=" + std::string(storage::PASSWORD_MASK) + ";DATABASE=ERP";

class ScanOne : public ::testing::Test {
 protected:
  TempDir dir;
  storage::ProjectStore store{dir.path() / "p.twproj"};
  FakeExtractor extractor;
  CaptureConsole console;

  void SetUp() override { store.init("P"); }

  ScanCounters scan(const std::string& file, std::function<SchemaExtractResult()> schema,
                    std::function<ComExtractResult()> com, const std::string& bytes = "1234567") {
    extractor.dbs[file] = {std::move(schema), std::move(com)};
    return scan_one(store, dir.file(file, bytes), 12.5, extractor, console);
  }
  std::vector<std::string> q(const std::string& sql) { return rows(store.conn(), sql); }
  // Objects in insertion order: kind | name | parent name | properties | content.
  std::vector<std::string> objects() {
    return q("SELECT o.kind, o.name, ifnull(p.name, '-'), o.properties, o.content FROM objects o "
             "LEFT JOIN objects p ON p.id = o.parent_id ORDER BY o.id");
  }
  std::vector<std::string> edges() {
    return q("SELECT e.edge_kind, s.name, t.name, e.confidence, e.context FROM edges e "
             "JOIN objects s ON s.id = e.source_obj_id JOIN objects t ON t.id = e.target_obj_id ORDER BY e.id");
  }
};

TEST_F(ScanOne, PersistsEveryKindOfObjectWithItsProperties) {
  auto counters = scan("Base1.accdb", rich_schema, rich_com);

  EXPECT_EQ(objects(), (std::vector<std::string>{
      "table | Clients | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": 120} | NULL",
      "table | Commandes | - | {\"link_type\": \"local\", \"linked\": false} | NULL",
      "table | Ventes | - | {\"link_type\": \"linked_odbc\", \"linked\": true, \"source_kind\": \"ODBC\", \"connect\": \"" +
          kMaskedConnect + "\", \"source_table\": \"dbo.Ventes\", \"source_db\": \"DSN=Ventes/DATABASE=ERP\"} | NULL",
      // Known only to the schema extraction: exactly three members, row_count null.
      "table | Journal | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": null} | NULL",
      // DAO columns first; Id again from ODBC is skipped; Email (no ordinal) takes the running one.
      "column | Id | Clients | {\"type\": \"Long Integer\", \"size\": 4, \"nullable\": false, \"ordinal\": 1, \"source\": \"dao\"} | NULL",
      "column | Nom | Clients | {\"type\": \"Text\", \"size\": 50, \"nullable\": true, \"ordinal\": 2, \"source\": \"dao\"} | NULL",
      "column | Email | Clients | {\"type\": \"VARCHAR\", \"size\": 120, \"nullable\": true, \"ordinal\": 3, \"source\": \"odbc\"} | NULL",
      "column | ClientId | Commandes | {\"type\": \"Long Integer\", \"size\": 4, \"nullable\": true, \"ordinal\": 1, \"source\": \"dao\"} | NULL",
      "column | Ligne | Journal | {\"type\": \"VARCHAR\", \"size\": null, \"nullable\": null, \"ordinal\": 1, \"source\": \"odbc\"} | NULL",
      "index | PrimaryKey::Id | Clients | {\"name\": \"PrimaryKey\", \"column\": \"Id\", \"unique\": true} | NULL",
      "index | IxClient::ClientId | Commandes | {\"name\": \"IxClient\", \"column\": \"ClientId\", \"unique\": false} | NULL",
      "query | Q1 | - | NULL | SELECT * FROM Clients INNER JOIN Commandes ON (Clients.Id = Commandes.ClientId);",
      "query | Q2 | - | NULL | SELECT * FROM Clients INNER JOIN Commandes ON [Clients].[Id] = [Commandes].[ClientId];",
      "query | Q3 | - | NULL | SELECT * FROM Ventes",
      "module | Module1 | - | {\"lines\": 2, \"vbe_type\": 1} | Sub A()\nEnd Sub",
      "form | FClients | - | {\"record_source\": \"Clients\", \"controls_count\": 1} | "
      "[{\"name\": \"txtNom\", \"type\": 109, \"source\": \"Nom\"}]",
      "form | FRequete | - | {\"record_source\": \"SELECT * FROM Clients\", \"controls_count\": 0} | []",
      "form | FCassee | - | {\"record_source\": \"\", \"controls_count\": 0} | []",
      "report | RClients | - | NULL | NULL",
      "macro | AutoExec | - | NULL | Version =196611\n",
      "macro | MCassee | - | NULL | ",
  }));

  EXPECT_EQ(edges(), (std::vector<std::string>{
      "uses_table | FClients | Clients | 1.0 | NULL",
      "links_fk | Clients | Commandes | 1.0 | {\"fields\": [{\"foreign\": \"Id\", \"primary\": \"ClientId\"}], \"name\": \"R1\"}",
      "joins_on | Clients | Commandes | 0.85 | {\"from_column\": \"Id\", \"to_column\": \"ClientId\", "
      "\"occurrences\": 2, \"origin_queries\": [\"Q1\", \"Q2\"]}",
  }));

  EXPECT_EQ(q("SELECT display_name, original_path, size_bytes, schema_time_s, com_time_s, scan_status FROM sources"),
            (std::vector<std::string>{"Base1 | " + (dir.path() / "Base1.accdb").string() + " | 7 | 0.25 | 1.5 | partial"}));
  EXPECT_EQ(q("SELECT phase, error_kind, object_name, message FROM scan_errors ORDER BY id"),
            (std::vector<std::string>{"extract_schema | columns_failed | Commandes | catalogue illisible",
                                      "extract_com | query_failed | QBad | SQL illisible"}));

  EXPECT_EQ(counters.relations, 2);  // the relation to an unstored table still counts
  EXPECT_EQ(console.out_text(),
            "\n=== Base1.accdb ===\n"
            "  > phase: extract_schema (odbc)\n"
            "  > phase: extract_com (VBA/forms/reports/macros)\n"
            "  ~ 1 erreur(s) extract_schema (non fatales)\n"
            "  ~ 1 erreur(s) extract_com (non fatales)\n"
            "  > phase: persist tables (COM tabledefs)\n"
            "  > phase: persist columns/indexes\n"
            "  > phase: persist queries\n"
            "  > phase: persist modules VBA\n"
            "  > phase: persist forms\n"
            "  > phase: persist reports\n"
            "  > phase: persist macros\n"
            "  > phase: persist formal relations\n"
            "  > phase: reconstruct implicit relations (JOIN parsing)\n"
            "  -> {'tables_total': 3, 'tables_local': 2, 'tables_linked_odbc': 1, 'tables_linked_accdb': 0, "
            "'tables_linked_other': 0, 'queries': 3, 'forms': 3, 'reports': 1, 'macros': 2, 'modules': 1, "
            "'relations': 2, 'implicit_relations': 1, 'errors': 2, 'phase_failures': 0}\n");
  EXPECT_EQ(extractor.com_calls.at(0).second, 12.5);
}

// What the file says of columns, indexes, relations and objects is appended
// after the members the automation side gives; a DAO column takes the facts
// of the schema column of its name; the catalogue's names match without
// regard to case; a table known only to the schema keeps its three members.
TEST_F(ScanOne, AppendsTheFileFactsAfterTheExistingMembers) {
  auto schema = [] {
    SchemaExtractResult s = rich_schema();
    ColumnFacts id;
    id.autonumber = true;
    id.required = true;
    s.columns["Clients"][0].facts = id;
    ColumnFacts email;
    email.allow_zero_length = true;
    email.default_value = "\"?\"";
    email.validation_rule = "Like \"*@*\"";
    email.validation_text = "Adresse invalide";
    email.hyperlink = true;
    s.columns["Clients"][1].facts = email;
    s.indexes["Clients"][0].primary = true;
    s.relations["R1"] = {true, false, true};
    s.objects = {{"table", "CLIENTS", "2020-01-02T03:04:05", "2021-01-02T03:04:05", std::nullopt},
                 {"table", "Journal", "2020-01-01T00:00:00", "2020-01-01T00:00:00", std::nullopt},
                 {"query", "Q1", "2020-02-02T00:00:00", "2020-02-03T00:00:00", "select"},
                 {"form", "FClients", "2020-03-03T00:00:00", std::nullopt, std::nullopt},
                 {"report", "RClients", "2020-04-04T00:00:00", "2020-04-05T00:00:00", std::nullopt},
                 {"macro", "AutoExec", "2020-05-05T00:00:00", "2020-05-06T00:00:00", std::nullopt},
                 {"module", "module1", "2020-06-06T00:00:00", "2020-06-07T00:00:00", std::nullopt}};
    return s;
  };
  scan("Base1.accdb", schema, rich_com);
  const std::string none_but =
      "\"precision\": null, \"scale\": null, \"autonumber\": ";
  const auto all = objects();
  auto row = [&](const std::string& prefix) {
    for (const auto& r : all)
      if (r.rfind(prefix, 0) == 0) return r;
    return std::string("(absent) ") + prefix;
  };
  EXPECT_EQ(row("table | Clients"),
            "table | Clients | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": 120, \"date_created\": "
            "\"2020-01-02T03:04:05\", \"date_updated\": \"2021-01-02T03:04:05\"} | NULL");
  EXPECT_EQ(row("table | Journal"), "table | Journal | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": null} | NULL");
  EXPECT_EQ(row("column | Id"),
            "column | Id | Clients | {\"type\": \"Long Integer\", \"size\": 4, \"nullable\": false, \"ordinal\": 1, \"source\": "
            "\"dao\", " + none_but + "true, \"default_value\": null, \"validation_rule\": null, \"validation_text\": null, "
            "\"required\": true, \"allow_zero_length\": null, \"expression\": null, \"hyperlink\": false, \"rich_text\": false, "
            "\"append_only\": false} | NULL");
  EXPECT_EQ(row("column | Nom"),
            "column | Nom | Clients | {\"type\": \"Text\", \"size\": 50, \"nullable\": true, \"ordinal\": 2, \"source\": \"dao\"} | NULL");
  EXPECT_EQ(row("column | Email"),
            "column | Email | Clients | {\"type\": \"VARCHAR\", \"size\": 120, \"nullable\": true, \"ordinal\": 3, \"source\": "
            "\"odbc\", " + none_but + "false, \"default_value\": \"\\\"?\\\"\", \"validation_rule\": \"Like \\\"*@*\\\"\", "
            "\"validation_text\": \"Adresse invalide\", \"required\": false, \"allow_zero_length\": true, \"expression\": null, "
            "\"hyperlink\": true, \"rich_text\": false, \"append_only\": false} | NULL");
  EXPECT_EQ(row("index | PrimaryKey::Id"),
            "index | PrimaryKey::Id | Clients | {\"name\": \"PrimaryKey\", \"column\": \"Id\", \"unique\": true, \"primary\": true} | NULL");
  EXPECT_EQ(row("index | IxClient"),
            "index | IxClient::ClientId | Commandes | {\"name\": \"IxClient\", \"column\": \"ClientId\", \"unique\": false} | NULL");
  EXPECT_EQ(row("query | Q1"),
            "query | Q1 | - | {\"query_type\": \"select\", \"date_created\": \"2020-02-02T00:00:00\", \"date_updated\": "
            "\"2020-02-03T00:00:00\"} | SELECT * FROM Clients INNER JOIN Commandes ON (Clients.Id = Commandes.ClientId);");
  EXPECT_EQ(row("query | Q2"), "query | Q2 | - | NULL | SELECT * FROM Clients INNER JOIN Commandes ON [Clients].[Id] = [Commandes].[ClientId];");
  EXPECT_EQ(row("form | FClients"),
            "form | FClients | - | {\"record_source\": \"Clients\", \"controls_count\": 1, \"date_created\": "
            "\"2020-03-03T00:00:00\", \"date_updated\": null} | [{\"name\": \"txtNom\", \"type\": 109, \"source\": \"Nom\"}]");
  EXPECT_EQ(row("report | RClients"),
            "report | RClients | - | {\"date_created\": \"2020-04-04T00:00:00\", \"date_updated\": \"2020-04-05T00:00:00\"} | NULL");
  EXPECT_EQ(row("macro | AutoExec"),
            "macro | AutoExec | - | {\"date_created\": \"2020-05-05T00:00:00\", \"date_updated\": \"2020-05-06T00:00:00\"} | "
            "Version =196611\n");
  EXPECT_EQ(row("module | Module1"),
            "module | Module1 | - | {\"lines\": 2, \"vbe_type\": 1, \"date_created\": \"2020-06-06T00:00:00\", \"date_updated\": "
            "\"2020-06-07T00:00:00\"} | Sub A()\nEnd Sub");
  EXPECT_EQ(edges()[1],
            "links_fk | Clients | Commandes | 1.0 | {\"fields\": [{\"foreign\": \"Id\", \"primary\": \"ClientId\"}], \"name\": "
            "\"R1\", \"enforced\": true, \"cascade_update\": false, \"cascade_delete\": true}");
}

TEST_F(ScanOne, PasswordsNeverReachTheProjectFile) {
  auto com = [] {
    ComExtractResult c = empty_com_result();
    c.tabledefs = {{"Stock", "linked_accdb", "Access", "S:\\Stock.accdb;pwd=Zorglub", ";DATABASE=S:\\Stock.accdb;PWD=Zorglub",
                    "Stock", {}},
                   {"Tarifs", "linked_odbc", "ODBC", "DSN=T", "ODBC;DSN=T;Pwd={Zorg;lub}", "", {}}};
    return c;
  };
  scan("Base.mdb", [] { return empty_schema_result(); }, com);
  EXPECT_EQ(q("SELECT count(*) FROM objects WHERE properties LIKE '%Zorg%' OR properties LIKE '%lub%'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(q("SELECT json_extract(properties, '$.source_db') FROM objects WHERE name = 'Stock'"),
            (std::vector<std::string>{"S:\\Stock.accdb;pwd=" + std::string(storage::PASSWORD_MASK)}));
}

TEST_F(ScanOne, FallsBackOnSchemaTablesWhenTabledefsAreEmpty) {
  auto schema = [] {
    SchemaExtractResult s;
    s.tables = {"Clients", "Stock"};
    s.columns["Clients"] = {{"Id", "COUNTER", 4, false, 1}};
    s.row_counts = {{"Clients", 120}, {"Stock", std::nullopt}};
    return s;
  };
  auto counters = scan("Base.mdb", schema, [] { return empty_com_result(); });

  EXPECT_EQ(objects(), (std::vector<std::string>{
      "table | Clients | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": 120} | NULL",
      "table | Stock | - | {\"link_type\": \"local\", \"linked\": false, \"row_count\": null} | NULL",
      "column | Id | Clients | {\"type\": \"COUNTER\", \"size\": 4, \"nullable\": false, \"ordinal\": 1, \"source\": \"odbc\"} | NULL",
  }));
  EXPECT_NE(console.out_text().find("  > phase: persist tables (COM tabledefs)\n"
                                    "  !! COM tabledefs vide, fallback sur schema odbc\n"
                                    "  > phase: persist columns/indexes\n"),
            std::string::npos);
  EXPECT_EQ(counters.tables_total, 0);
  EXPECT_EQ(q("SELECT scan_status FROM sources"), (std::vector<std::string>{"ok"}));
}

TEST_F(ScanOne, PasswordRefusalFailsTheSourceButKeepsItsRow) {
  auto schema = [] {
    SchemaExtractResult s;
    s.errors = {{"password_protected", "Mot de passe non valide.", std::nullopt, std::nullopt}};
    return s;
  };
  auto com = [] {
    ComExtractResult c;  // never opened: no com_time_s
    c.errors = {{"password_protected", "Mot de passe incorrect", std::nullopt, std::nullopt}};
    return c;
  };
  auto counters = scan("Secret.accdb", schema, com);
  EXPECT_EQ(q("SELECT display_name, com_time_s, scan_status FROM sources"),
            (std::vector<std::string>{"Secret | 0.0 | failed"}));
  EXPECT_EQ(q("SELECT phase, error_kind FROM scan_errors ORDER BY id"),
            (std::vector<std::string>{"extract_schema | password_protected", "extract_com | password_protected"}));
  EXPECT_TRUE(objects().empty());
  EXPECT_EQ(counters.errors, 2);
  EXPECT_EQ(counters.phase_failures, 0);
}

// A phase that fails is printed, traced, recorded under "persist" and the
// scan goes on; one object that fails is skipped with its own line only.
TEST_F(ScanOne, FailuresAreIsolatedPerPhaseAndPerObject) {
  store.conn().exec(
      "CREATE TEMP TRIGGER no_fk BEFORE INSERT ON edges WHEN NEW.edge_kind = 'links_fk' "
      "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;"
      "CREATE TEMP TRIGGER no_form BEFORE INSERT ON objects WHEN NEW.name = 'FRequete' "
      "BEGIN SELECT RAISE(ABORT, 'formulaire refuse'); END;");
  auto schema = [] () -> SchemaExtractResult { throw std::runtime_error("pilote absent"); };
  auto counters = scan("Base1.accdb", schema, rich_com);

  const std::string out = console.out_text();
  EXPECT_NE(out.find("  > phase: extract_schema (odbc)\n  !! phase 'extract_schema (odbc)' FAILED: pilote absent\n"),
            std::string::npos);
  EXPECT_NE(out.find("    !! form 'FRequete' failed: formulaire refuse\n"), std::string::npos);
  EXPECT_NE(out.find("  !! phase 'persist formal relations' FAILED: disque plein\n"), std::string::npos);
  EXPECT_NE(out.find("  -> phases en echec : ['extract_schema (odbc)', 'persist formal relations']\n"),
            std::string::npos);
  EXPECT_NE(console.err_text().find("pilote absent"), std::string::npos);  // the trace

  EXPECT_EQ(q("SELECT phase, error_kind, object_name, message FROM scan_errors WHERE phase = 'persist' ORDER BY id"),
            (std::vector<std::string>{"persist | extract_schema (odbc) | NULL | pilote absent",
                                      "persist | persist formal relations | NULL | disque plein"}));
  // The objects extraction still persisted, and the later phase still ran.
  EXPECT_EQ(q("SELECT count(*) FROM objects WHERE kind = 'form'"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(q("SELECT edge_kind FROM edges ORDER BY id"), (std::vector<std::string>{"uses_table", "joins_on"}));
  EXPECT_EQ(counters.phase_failures, 2);
  EXPECT_EQ(counters.errors, 1 + 2);  // one extract_com error + two failed phases
  EXPECT_EQ(counters.implicit_relations, 1);
}

// The count is the reconstruction's, even when storing its edges fails.
TEST_F(ScanOne, ImplicitRelationsAreCountedOnceReconstructed) {
  store.conn().exec(
      "CREATE TEMP TRIGGER no_join BEFORE INSERT ON edges WHEN NEW.edge_kind = 'joins_on' "
      "BEGIN SELECT RAISE(ABORT, 'refus'); END;");
  auto counters = scan("Base1.accdb", rich_schema, rich_com);
  EXPECT_EQ(counters.phase_failures, 1);
  EXPECT_EQ(counters.implicit_relations, 1);
  EXPECT_EQ(q("SELECT error_kind FROM scan_errors WHERE phase = 'persist'"),
            (std::vector<std::string>{"reconstruct implicit relations (JOIN parsing)"}));
}

// A damaged catalogue may name an object twice: the second is the first
// (its row, its id), whichever thread prepared the rows.
TEST_F(ScanOne, AnObjectNamedTwiceIsStoredOnceAndLinkedByItsFirstRow) {
  auto com = [] {
    ComExtractResult r = empty_com_result();
    r.tabledefs = {{"T"}, {"Autre"}, {"T", "linked_odbc"}};
    r.queries = {{"Q", "SELECT * FROM T"}, {"Q", "SELECT 2"}};
    r.forms = {{"F", "T", {}, std::nullopt}};
    r.relations = {{"R", "Autre", "T", {{"TId", "Id"}}}};
    return r;
  };
  auto counters = scan("Base1.accdb", [] { return empty_schema_result(); }, com);
  EXPECT_EQ(q("SELECT id, kind, name, ifnull(content, '-') FROM objects ORDER BY id"),
            (std::vector<std::string>{"1 | table | T | -", "2 | table | Autre | -", "3 | query | Q | SELECT * FROM T",
                                      "4 | form | F | []"}));
  EXPECT_EQ(edges(), (std::vector<std::string>{"uses_table | F | T | 1.0 | NULL",
                                               "links_fk | Autre | T | 1.0 | {\"fields\": [{\"foreign\": \"TId\", "
                                               "\"primary\": \"Id\"}], \"name\": \"R\"}"}));
  EXPECT_EQ(counters.tables_total, 3);
  EXPECT_EQ(counters.queries, 2);
}

TEST_F(ScanOne, SourceRowFailureReachesTheCaller) {
  extractor.dbs["Gone.mdb"] = {};
  EXPECT_THROW(scan_one(store, dir.path() / "Gone.mdb", 30.0, extractor, console), std::exception);
}

TEST(ComputeStatus, PasswordRefusalOverridesOtherErrors) {
  auto err = [](const char* kind) { return ExtractError{kind, "m", std::nullopt, std::nullopt}; };
  struct Case {
    std::vector<ExtractError> schema, com;
    const char* expected;
  };
  const std::vector<Case> cases{
      {{}, {}, "ok"},
      {{err("tables_failed")}, {}, "partial"},
      {{}, {err("form_failed")}, "partial"},
      {{err("tables_failed")}, {err("password_protected")}, "failed"},
      {{err("password_protected")}, {}, "failed"},
  };
  for (const auto& c : cases) {
    SchemaExtractResult s;
    s.errors = c.schema;
    ComExtractResult o;
    o.errors = c.com;
    EXPECT_EQ(_compute_status(s, o), c.expected);
  }
}

}  // namespace
