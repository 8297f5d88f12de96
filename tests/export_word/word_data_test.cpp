// What the Word object blocks read: the once-per-document look-ups give the
// same answers as the plain per-entry queries they replace, and the shared
// helpers hold their edge cases.
#include <gtest/gtest.h>

#include <random>

#include "lineage/project_fixture.hpp"
#include "tarnwick/export/docx_document.hpp"
#include "tarnwick/export/word_common.hpp"
#include "tarnwick/export/word_data.hpp"
#include "tarnwick/export/word_sections.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using namespace tarnwick::exporting;
using tarnwick::testing::TempProject;

namespace {

void migrate(const TempProject& p) {
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
}

// Producers or consumers of one table as a per-entry query would read them.
std::vector<std::string> rows_by_query(const sql::Db& db, const std::string& table, const char* direction) {
  auto st = db.prepare(
      "SELECT o.name, o.kind, io.mechanism, COALESCE(io.evidence, '') FROM object_io io "
      "JOIN objects o ON o.id = io.object_id WHERE io.direction = ? AND "
      "lower(replace(replace(COALESCE(io.target, ''), '[', ''), ']', '')) = "
      "lower(replace(replace(?, '[', ''), ']', '')) ORDER BY o.kind, o.name, io.id");
  st.bind(1, direction).bind(2, table);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0) + "|" + st.text(1) + "|" + st.text(2) + "|" + st.text(3));
  return out;
}

std::vector<std::string> rows_of(const std::vector<LineageRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name + "|" + r.kind + "|" + r.mechanism + "|" + r.evidence);
  return out;
}

std::vector<std::string> parents_by_query(const sql::Db& db, const std::string& name, std::int64_t id) {
  auto st = db.prepare(
      "SELECT DISTINCT name FROM objects WHERE kind IN ('form', 'report') AND id != ? AND "
      "(LOWER(COALESCE(content, '')) LIKE ? OR LOWER(COALESCE(properties, '')) LIKE ?) ORDER BY name LIMIT 10");
  std::string pattern = "%" + ascii_lower(name) + "%";
  st.bind(1, id).bind(2, pattern).bind(3, pattern);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace

TEST(WordObjectData, LookupsAgreeWithPerEntryQueries) {
  TempProject p;
  migrate(p);
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto s = p.source("Base");
  std::vector<std::string> tables = {"Clients", "clients", "Cde_Ligne", "CdeXLigne", "Étape", "Stock"};
  std::vector<std::pair<std::int64_t, std::string>> objects;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back((i % 4 == 0 ? "sfrm_Sous" : "obj") + std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    const char* kinds[] = {"query", "form", "report", "module", "table"};
    std::string kind = kinds[pick(5)];
    // Contents name other objects in upper case, or with '_' standing for another character.
    std::string ref = names[pick(names.size())];
    for (char& c : ref) c = (c == '_' && pick(2)) ? 'X' : static_cast<char>(std::toupper(c));
    objects.emplace_back(p.object(s, kind, names[i], std::nullopt, "ref " + ref + " fin"), kind);
  }
  auto db = p.open();
  const char* targets[] = {"[Clients]", "CLIENTS", "Cde_Ligne", "cdexligne", "étape", "ÉTAPE", "", "Stock]"};
  for (int r = 0; r < 300; ++r) {
    auto st = db.prepare("INSERT INTO object_io (object_id, direction, mechanism, target, evidence) VALUES (?, ?, ?, ?, ?)");
    st.bind(1, objects[pick(objects.size())].first).bind(2, pick(2) ? "input" : "output");
    st.bind(3, pick(2) ? "sql_read" : "sql_update");
    if (pick(10) == 0) st.bind_null(4); else st.bind(4, targets[pick(8)]);
    if (pick(3) == 0) st.bind_null(5); else st.bind(5, "ev" + std::to_string(r));
    st.run();
  }

  ObjectData data(db);
  for (const auto& t : tables) {
    EXPECT_EQ(rows_of(data.table_producers(s, t)), rows_by_query(db, t, "output")) << t;
    EXPECT_EQ(rows_of(data.table_consumers(s, t)), rows_by_query(db, t, "input")) << t;
  }
  EXPECT_TRUE(data.table_producers(s, "").empty());

  // Parents: LIKE semantics, '_' as a wildcard, the object itself left out.
  auto forms = db.prepare("SELECT id, name FROM objects WHERE kind IN ('form', 'report')");
  int compared = 0, with_parents = 0;
  while (forms.step()) {
    auto id = forms.int64(0);
    auto name = forms.text(1);
    auto parents = data.parent_forms(name, id);
    EXPECT_EQ(parents, parents_by_query(db, name, id)) << name;
    ++compared;
    with_parents += !parents.empty();
  }
  EXPECT_GT(compared, 5);
  EXPECT_GT(with_parents, 0);
}

// A table's readers are its own database's objects and those of databases
// linked to it; a same-named table elsewhere in the estate shares none.
TEST(WordObjectData, TableLineageResolvesInItsOwnDatabaseAndThroughLinks) {
  TempProject p;
  migrate(p);
  auto quote = p.source("WordQuote");
  auto azure = p.source("Northwind_ForAzure");
  auto back = p.source("Ventes_be");
  auto front = p.source("Ventes_fe");
  {
    auto db = p.open();
    db.exec("UPDATE sources SET original_path = 'D:\\Apps\\Ventes_be.accdb' WHERE id = " + std::to_string(back));
  }
  p.object(quote, "table", "Orders");
  p.object(azure, "table", "Orders");
  p.object(back, "table", "tblOrders");
  p.object(front, "table", "Commandes",
           R"({"link_type": "linked_accdb", "source_db": "\\\\srv\\data\\Ventes_be.accdb", "source_table": "tblOrders"})");
  auto q_quote = p.object(quote, "query", "qQuote");
  auto q_azure = p.object(azure, "query", "qAzure");
  auto f_front = p.object(front, "form", "frmCommandes");
  auto q_back = p.object(back, "query", "qBack");
  p.object(quote, "form", "frmQuote", std::nullopt, "[{\"name\": \"frmLines\", \"type\": 112}]");
  auto lines = p.object(azure, "form", "frmLines");
  p.object(azure, "form", "frmOrders", std::nullopt, "[{\"name\": \"frmLines\", \"type\": 112}]");
  auto db = p.open();
  auto io = [&](std::int64_t id, const char* dir, const char* target) {
    auto st = db.prepare("INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (?, ?, 'sql_read', ?)");
    st.bind(1, id).bind(2, dir).bind(3, target);
    st.run();
  };
  io(q_quote, "input", "Orders");
  io(q_azure, "input", "[orders]");
  io(q_azure, "output", "Orders");
  io(f_front, "input", "Commandes");
  io(q_back, "output", "tblOrders");
  ObjectData data(db);
  auto names = [](const std::vector<LineageRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(data.table_consumers(quote, "Orders")), std::vector<std::string>{"qQuote"});
  EXPECT_TRUE(data.table_producers(quote, "Orders").empty());
  EXPECT_EQ(names(data.table_consumers(azure, "Orders")), std::vector<std::string>{"qAzure"});
  EXPECT_EQ(names(data.table_producers(azure, "Orders")), std::vector<std::string>{"qAzure"});
  // The front end's form reads the back end's table through its link.
  EXPECT_EQ(names(data.table_consumers(back, "tblOrders")), std::vector<std::string>{"frmCommandes"});
  EXPECT_EQ(names(data.table_producers(back, "tblOrders")), std::vector<std::string>{"qBack"});
  EXPECT_EQ(names(data.table_consumers(front, "Commandes")), std::vector<std::string>{"frmCommandes"});
  // A sub-form's parents are forms of its own database.
  EXPECT_EQ(data.parent_forms("frmLines", lines), std::vector<std::string>{"frmOrders"});
}

TEST(WordObjectData, MissingOptionalTablesReadAsEmpty) {
  TempProject p;  // base tables only
  auto s = p.source("Base");
  auto q = p.object(s, "query", "q");
  auto db = p.open();
  ObjectData data(db);
  EXPECT_TRUE(data.descriptions().empty());
  EXPECT_TRUE(data.table_producers(s, "T").empty());
  EXPECT_TRUE(data.query_targets(q, true).empty());
  EXPECT_FALSE(fetch_analysis(db, 1));
  EXPECT_TRUE(fetch_findings(db).empty());
  EXPECT_TRUE(fetch_io_summary(db, 1, "input").empty());
  EXPECT_THROW(fetch_all_processes(db), sql::Error);
}

TEST(WordObjectData, FormModuleAndProperties) {
  TempProject p;
  migrate(p);
  auto s = p.source("Base");
  auto f = p.object(s, "form", "Clients", std::string("{\"record_source\": \"T\", \"controls_count\": 3}"));
  auto bad = p.object(s, "form", "Broken", std::string("{pas du json"));
  p.object(s, "module", "Form_Clients", std::nullopt, std::string("é\nabc"));
  p.object(s, "module", "Form_Vide");
  auto db = p.open();
  ObjectData data(db);
  EXPECT_EQ(data.form_properties(f)["controls_count"], 3);
  EXPECT_TRUE(data.form_properties(bad).empty());
  auto m = data.form_module(s, "Clients");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code_length, 5);  // characters, not bytes
  ASSERT_TRUE(data.form_module(s, "Vide"));
  EXPECT_EQ(data.form_module(s, "Vide")->code_length, 0);
  EXPECT_FALSE(data.form_module(s, "clients"));  // exact name
  EXPECT_FALSE(data.form_module(s + 1, "Clients"));  // another database's form has its own module
}

TEST(WordCommon, SlugColourPercentAndCut) {
  struct Slug {
    const char* in;
    const char* out;
  } slugs[] = {{"Étude Clients 24", "etude_clients_24"}, {"Étude / Clients", "etude_clients"},
               {"?!/", "process"}, {"", "process"}, {"Ventes & Marges", "ventes_marges"},
               {"  __a--b__ ", "a_b"}, {"Œuvre ﬁne", "uvre_fine"}};
  for (const auto& c : slugs) EXPECT_EQ(slugify(c.in), c.out) << c.in;

  struct Colour {
    const char* in;
    docx::Rgb out;
  } colours[] = {{"#12AB34", {0x12, 0xAB, 0x34}}, {"#ffffff", {255, 255, 255}}, {"12AB34", {74, 144, 226}},
                 {"#12AB3", {74, 144, 226}},       {"#12AG34", {74, 144, 226}},   {"", {74, 144, 226}}};
  for (const auto& c : colours) EXPECT_EQ(hex_to_rgb(c.in), c.out) << c.in;

  EXPECT_EQ(percent(0.999), 99);
  EXPECT_EQ(percent(0.29), 28);  // 28.999999999999996, truncated
  EXPECT_EQ(percent(1.0), 100);
  EXPECT_EQ(percent(0.0), 0);

  EXPECT_EQ(cut_chars(std::string(120, 'a'), 120), std::string(120, 'a'));
  EXPECT_EQ(cut_chars(std::string(121, 'a'), 120), std::string(120, 'a') + "...");
  EXPECT_EQ(cut_chars("ééé", 2), "éé...");

  EXPECT_EQ(kind_count_list({{"column", 4}}), "aucun");
  EXPECT_EQ(kind_count_list({{"module", 2}, {"table", 3}, {"query", 0}}), "3 tables, 2 modules VBA");
}

TEST(WordCommon, SubObjectNames) {
  struct Case {
    const char* name;
    bool sub;
  } cases[] = {{"sfrm SousForm_Client", true}, {"SubForm", true},      {"frm_sousform", false},
               {"SousEtat_Ventes", true},      {"rptSousEtat_Ventes", false}, {"Sous-Formulaire Lignes", true},
               {"sous report", true},          {"Sub_form1", true},   {"Customer Orders Subform1", true},
               {"Soustraction", false},        {"x-sousform", true}};
  for (const auto& c : cases) EXPECT_EQ(is_sub_object(c.name), c.sub) << c.name;
}

TEST(WordCommon, MarkdownNumberingStartsAgainPerList) {
  docx::Document doc;
  render_md(doc, std::string("1. a\n2. b\n\n3. c\nTexte\n1) d\n- e\n  7.   f  "));
  render_md(doc, std::string("1. g"));
  std::vector<std::pair<std::string, int>> items;  // text, numbering instance
  doc.to_bytes();
  pugi::xml_document xml;
  auto bytes = doc.package().part_bytes("/word/document.xml");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(xml.load_string(bytes->c_str()));
  for (auto p : xml.child("w:document").child("w:body").children("w:p")) {
    auto num = p.child("w:pPr").child("w:numPr").child("w:numId");
    if (num) items.emplace_back(p.child("w:r").child("w:t").text().get(), num.attribute("w:val").as_int());
  }
  ASSERT_EQ(items.size(), 6u);
  // a, b and c form one list across the blank line; d starts again after the text; f after the bullet; g in its own text.
  EXPECT_EQ(items[0].second, items[1].second);
  EXPECT_EQ(items[1].second, items[2].second);
  EXPECT_NE(items[3].second, items[2].second);
  EXPECT_NE(items[4].second, items[3].second);
  EXPECT_NE(items[5].second, items[4].second);
  EXPECT_EQ(items[4].first, "f");
  auto numbering = doc.package().part_bytes("/word/numbering.xml");
  ASSERT_TRUE(numbering);
  for (const auto& [text, id] : items)
    EXPECT_NE(numbering->find("w:numId=\"" + std::to_string(id) + "\""), std::string::npos) << text;
}

TEST(WordVerdict, DecisionFollowsGradeBlockersAndContents) {
  struct Case {
    long long objects, blocking;
    int grade;
    std::int64_t rows, interface, code, queries;
    const char* decision;
    const char* reasons;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0, 0, "retirer", "ni données ni interface ni code"},
      {3, 0, 1, 0, 0, 0, 0, "retirer", "ni données ni interface ni code"},  // empty tables only
      {40, 2, 4, 10, 5, 3, 1, "réécrire", "note 4/5, 2 bloquants"},
      {40, 10, 2, 10, 5, 3, 1, "réécrire", "note 2/5, 10 bloquants"},
      {8, 1, 2, 500, 0, 0, 2, "migrer", "données seules : schéma et données à reprendre"},
      {20, 1, 3, 10, 4, 2, 0, "migrer", "note 3/5, 1 bloquant"},
  };
  for (const auto& c : cases) {
    migration::GroupFigures g;
    g.objects = c.objects;
    g.blocking = c.blocking;
    g.grade = c.grade;
    const auto v = decide(g, c.rows, c.interface, c.code, c.queries);
    EXPECT_EQ(v.decision, c.decision) << c.reasons;
    EXPECT_EQ(v.reasons, c.reasons);
  }
}

TEST(WordCommon, IdentifiersBreakAfterUnderscoreAndDot) {
  EXPECT_EQ(breakable("Northwind_Problems.accdb"), "Northwind_\u200BProblems.\u200Baccdb");
  EXPECT_EQ(breakable("AccessObjectModel"), "AccessObjectModel");
  EXPECT_EQ(breakable(""), "");
}

TEST(WordCommon, VbaLinesAreCountedLineByLine) {
  TempProject p;
  auto s = p.source("B");
  p.object(s, "module", "crlf", std::nullopt, std::string("Sub a()\r\nEnd Sub\r\n"));  // 2
  p.object(s, "module", "open_end", std::nullopt, std::string("a\nb\nc"));              // 3
  p.object(s, "module", "empty", std::nullopt, std::string(""));                        // 0
  p.object(s, "module", "none");                                                        // 0
  p.object(s, "query", "q", std::nullopt, std::string("x\ny\n"));                       // not VBA
  auto other = p.source("C");
  p.object(other, "module", "one", std::nullopt, std::string(400, 'x'));  // one long line
  migrate(p);
  auto db = p.open();
  EXPECT_EQ(count_vba_lines(db), 6);
  EXPECT_EQ(count_vba_lines(db, s), 5);
  EXPECT_EQ(count_vba_lines(db, other), 1);
}
