// Extraction records survive the trip through JSON whole.
#include <gtest/gtest.h>

#include "tarnwick/parsing/records_json.hpp"

using namespace tarnwick;

namespace {

SchemaExtractResult sample_schema() {
  SchemaExtractResult r;
  r.tables = {"Zèbres", "Clients"};  // listing order, not sorted
  r.columns["Zèbres"] = {{"Réf", "VARCHAR", 50, false, 1}, {"Note", "LONGCHAR", std::nullopt, std::nullopt, 2}};
  ColumnFacts facts;
  facts.precision = 18;
  facts.scale = 4;
  facts.default_value = "0";
  facts.validation_rule = "<Date()";
  facts.required = true;
  facts.allow_zero_length = false;
  facts.expression = "[Prénom] & \" \" & [Nom]";
  facts.hyperlink = facts.rich_text = facts.append_only = facts.autonumber = true;
  r.columns["Zèbres"][0].facts = facts;
  r.columns["Clients"] = {};
  r.indexes["Zèbres"] = {{"PrimaryKey", "Réf", true, true}, {"idx", "Note", false}};
  r.relations["{GUID}"] = {false, true, true};
  r.objects = {{"query", "Requête", "2009-05-26T21:14:20", std::nullopt, "union"}, {"table", "Zèbres", std::nullopt, std::nullopt, std::nullopt}};
  r.indexes["Clients"] = {};
  r.row_counts["Zèbres"] = 12;
  r.row_counts["Clients"] = std::nullopt;
  r.errors = {{"columns_failed_decode", "Ligne 2 (table: Clients) : encodage invalide \u2014 x", std::nullopt, std::nullopt},
              {"column_decode_failed", "y", std::nullopt, "Clients"}};
  r.schema_time_s = 0.125;
  return r;
}

ComExtractResult sample_com() {
  ComExtractResult r;
  TableDefEntry t;
  t.name = "Commandes";
  t.link_type = "linked_odbc";
  t.source_kind = "odbc";
  t.source_db = "srv/base";
  t.connect = "ODBC;DSN=x";
  t.source_table = "dbo.Commandes";
  t.columns = {{"N°", "LONG", 4, false, 1, "dao"}};
  r.tabledefs = {t, TableDefEntry{"Local"}};
  r.queries = {{"q1", "SELECT *\r\nFROM [Commandes];"}};
  r.relations = {{"{GUID}", "Clients", "Commandes", {{"ClientID", "ID"}}}};
  r.modules = {{"Module1", 1, 3, "Option Explicit\n"}};
  r.forms = {{"F1", "Commandes", {{"Texte0", 109, "=[N°]"}}, std::nullopt}, {"F2", "", {}, "erreur Access"}};
  r.forms[0].controls.push_back({"Ville", 111, "VilleId", "SELECT Nom FROM Villes", "Table/Query", {{"AfterUpdate", "[Event Procedure]"}}});
  r.forms[0].events = {{"OnOpen", "=Ouvrir()"}, {"OnClose", "mcrFermer"}};
  r.forms[0].sections = {{"Détail", {{"OnFormat", "[Event Procedure]"}}}};
  r.reports = {{"R1"}, {"R2", true, "", {}}, {"R3", true, "Factures", {{"Texte1", 109, "Total"}}}};
  r.reports[2].events = {{"OnNoData", "=Vide()"}};
  r.macros = {{"M1", "Version =196611\n", std::nullopt}, {"M2", "", "illisible"}};
  r.errors = {{"query_failed", "z", "q2", std::nullopt}};
  r.com_time_s = 1.5;
  return r;
}

}  // namespace

TEST(RecordsJson, SchemaAndObjectResultsRoundTrip) {
  const SchemaExtractResult s = sample_schema();
  const Json sj = to_json(s);
  const SchemaExtractResult s2 = schema_result_from_json(parse_json(json_text(sj)));
  EXPECT_EQ(to_json(s2), sj);
  EXPECT_EQ(s2.tables, s.tables);
  EXPECT_EQ(s2.row_counts.at("Clients"), std::nullopt);
  EXPECT_TRUE(s2.row_counts.count("Clients"));  // a failed count stays listed
  EXPECT_EQ(s2.columns.at("Zèbres")[1].size, std::nullopt);
  EXPECT_EQ(s2.columns.at("Zèbres")[0].nullable, false);
  ASSERT_TRUE(s2.columns.at("Zèbres")[0].facts.has_value());
  EXPECT_EQ(s2.columns.at("Zèbres")[0].facts->expression, "[Prénom] & \" \" & [Nom]");
  EXPECT_FALSE(s2.columns.at("Zèbres")[1].facts.has_value());
  EXPECT_EQ(s2.indexes.at("Zèbres")[0].primary, true);
  EXPECT_EQ(s2.indexes.at("Zèbres")[1].primary, std::nullopt);
  EXPECT_TRUE(s2.relations.at("{GUID}").cascade_delete);
  EXPECT_EQ(s2.objects[0].query_type, "union");
  EXPECT_EQ(s2.errors[1].table, "Clients");
  EXPECT_EQ(s2.schema_time_s, 0.125);

  const ComExtractResult c = sample_com();
  const Json cj = to_json(c);
  const ComExtractResult c2 = com_result_from_json(parse_json(json_text(cj)));
  EXPECT_EQ(to_json(c2), cj);
  EXPECT_EQ(c2.forms[1].error, "erreur Access");
  EXPECT_EQ(c2.forms[0].error, std::nullopt);
  EXPECT_EQ(c2.relations[0].fields[0].foreign, "ClientID");
  EXPECT_EQ(c2.queries[0].sql, "SELECT *\r\nFROM [Commandes];");
  // A report read by name only stays so; a design with an empty record source stays a design.
  EXPECT_FALSE(c2.reports[0].design);
  EXPECT_TRUE(c2.reports[1].design);
  EXPECT_EQ(c2.reports[2].record_source, "Factures");
  EXPECT_EQ(c2.reports[2].controls[0].source, "Total");
  // Events keep their order; a row source only where there is one.
  EXPECT_EQ(c2.forms[0].events, c.forms[0].events);
  EXPECT_EQ(c2.forms[0].sections[0].events, c.forms[0].sections[0].events);
  EXPECT_EQ(c2.forms[0].controls[1].row_source, "SELECT Nom FROM Villes");
  EXPECT_EQ(c2.forms[0].controls[1].events, c.forms[0].controls[1].events);
  EXPECT_FALSE(cj["forms"][0]["controls"][0].contains("row_source"));
  EXPECT_FALSE(cj["forms"][0]["controls"][0].contains("events"));
  EXPECT_EQ(c2.reports[2].events, c.reports[2].events);

  ComExtractResult unopened = empty_com_result();
  unopened.com_time_s.reset();
  EXPECT_EQ(com_result_from_json(to_json(unopened)).com_time_s, std::nullopt);
}

TEST(RecordsJson, MalformedDocumentsAreRefused) {
  const Json good = to_json(sample_schema());
  struct Case {
    const char* what;
    Json doc;
  };
  std::vector<Case> cases;
  Json missing = good;
  missing.erase("errors");
  cases.push_back({"missing member", missing});
  Json wrong = good;
  wrong["row_counts"]["Zèbres"] = "douze";
  cases.push_back({"count as text", wrong});
  Json bad_column = good;
  bad_column["columns"]["Zèbres"][0].erase("name");
  cases.push_back({"column without name", bad_column});
  cases.push_back({"not an object", Json::array()});
  for (const Case& c : cases) EXPECT_THROW(schema_result_from_json(c.doc), std::runtime_error) << c.what;

  Json com = to_json(sample_com());
  com["forms"][0]["controls"][0]["type"] = 1.5;
  EXPECT_THROW(com_result_from_json(com), std::runtime_error);
  for (Json events : {Json::array(), Json{{"OnOpen", 3}}}) {
    Json bad = to_json(sample_com());
    bad["forms"][0]["events"] = events;
    EXPECT_THROW(com_result_from_json(bad), std::runtime_error) << events.dump();
  }
}
