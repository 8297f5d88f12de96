#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "tarnwick/cli/diff.hpp"

namespace tarnwick::testing {
namespace {

CommandRun diff(const cli::Args& args) { return run_command(cli::diff_command, args); }

TEST(LineChanges, CountsAddedAndRemovedLines) {
  struct Case {
    const char* old_text;
    const char* new_text;
    long long added, removed;
  } cases[] = {
      {"", "", 0, 0},
      {"a\nb\nc", "a\nb\nc", 0, 0},
      {"a\r\nb\r\n", "a\nb\n", 0, 0},  // line breaks alone do not count
      {"a\nb\nc", "a\nX\nc", 1, 1},
      {"a\nb", "a\nb\nc\nd", 2, 0},
      {"x\na\nb", "a\nb", 0, 1},
      {"a\nb\nc\nd", "d\nc\nb\na", 3, 3},
      {"", "a\nb", 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::line_changes(c.old_text, c.new_text), std::make_pair(c.added, c.removed))
        << c.old_text << " -> " << c.new_text;
  }
}

TEST(DiffCommand, ReportsExactlyWhatChanged) {
  TempProject before, after;
  fill_sample(before);
  fill_sample(after);
  before.source("Ancienne");
  after.source("Nouvelle");
  {
    auto db = after.open();
    db.exec("UPDATE objects SET content='SELECT Id FROM Clients;' WHERE name='qClients'");
    db.exec("UPDATE objects SET content='Option Explicit\nSub B()\nEnd Sub' WHERE name='Module1'");
    db.exec("UPDATE objects SET properties='{\"record_source\": \"qClients\", \"controls_count\": 2}', "
            "content='[{\"name\": \"txtNom\", \"type\": 109, \"source\": \"Nom\"}, {\"name\": \"txtId\", \"type\": 109, \"source\": \"Id\"}]' "
            "WHERE name='fClients'");
    db.exec("UPDATE objects SET properties='{\"link_type\": \"linked_accdb\", \"linked\": true, \"source_db\": \"S.accdb\"}' "
            "WHERE name='Clients' AND kind='table'");
    db.exec("INSERT INTO objects (source_id, kind, name, normalized_name, parent_id) VALUES (1, 'column', 'Ville', 'ville', 1)");
    db.exec("INSERT INTO objects (source_id, kind, name, normalized_name) VALUES (1, 'macro', 'AutoExec', 'autoexec')");
    db.exec("DELETE FROM findings");
    db.exec("INSERT INTO findings (detector, severity, object_name, object_kind, title) VALUES ('dead_vba', 'info', 'Module1', 'module', 'Code mort')");
  }
  auto r = diff({before.path(), after.path(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json d = parse_json(r.out);
  EXPECT_EQ(d["sources"]["added"], Json::parse(R"([{"name": "Nouvelle", "objects": 0}])"));
  EXPECT_EQ(d["sources"]["removed"], Json::parse(R"([{"name": "Ancienne", "objects": 0}])"));
  EXPECT_EQ(d["objects"]["added"], Json::parse(R"([{"source": "Ventes", "kind": "column", "name": "Ville", "parent": "Clients"},
                                                    {"source": "Ventes", "kind": "macro", "name": "AutoExec"}])"));
  EXPECT_TRUE(d["objects"]["removed"].empty());
  EXPECT_EQ(d["objects"]["changed"], Json::parse(R"([
    {"source": "Ventes", "kind": "form", "name": "fClients", "changes": [
      {"field": "record_source", "old": "Clients", "new": "qClients"},
      {"field": "controls", "added": ["txtId"], "removed": [], "changed": []}]},
    {"source": "Ventes", "kind": "module", "name": "Module1", "changes": [
      {"field": "code", "added_lines": 2, "removed_lines": 1}]},
    {"source": "Ventes", "kind": "query", "name": "qClients", "changes": [{"field": "sql"}]},
    {"source": "Ventes", "kind": "table", "name": "Clients", "changes": [
      {"field": "link_type", "old": "local", "new": "linked_accdb"},
      {"field": "source_db", "old": null, "new": "S.accdb"},
      {"field": "columns", "added": ["Ville"], "removed": []}]}])"));
  EXPECT_EQ(d["counts"]["column"]["added"], 1);
  EXPECT_EQ(d["counts"]["query"]["changed"], 1);
  EXPECT_EQ(d["findings"]["new"][0]["title"], "Code mort");
  EXPECT_EQ(d["findings"]["resolved"][0]["title"], "Table orpheline");

  auto text = diff({before.path(), after.path()});
  EXPECT_EQ(text.status, 0);
  for (const char* line : {"  - Ancienne (0 objets)", "  ~ [Ventes] query qClients", "      SQL modifie",
                           "      code modifie (+2 / -1 lignes)", "      source des donnees : 'Clients' -> 'qClients'",
                           "  + [Ventes] column Clients.Ville", "  - [orphan_object] table Clients : Table orpheline"})
    EXPECT_NE(text.out.find(std::string(line) + "\n"), std::string::npos) << line;
}

// Names come from the databases: their control characters (C0, DEL, C1)
// are printed escaped, in the text and in the JSON.
TEST(DiffCommand, ControlCharactersInNamesArePrintedEscaped) {
  TempProject before, after;
  fill_sample(before);
  fill_sample(after);
  after.open().exec("INSERT INTO objects (source_id, kind, name, normalized_name) VALUES (1, 'macro', "
                    "'Auto\x1b]0;titre\x07\x1b[2J\xc2\x9b" "31m\x7f\nfaux', 'auto')");
  const auto text = diff({before.path(), after.path()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  + [Ventes] macro Auto\\x1b]0;titre\\x07\\x1b[2J\\u009b31m\\x7f\\nfaux\n"), std::string::npos)
      << text.out;
  const auto json = diff({before.path(), after.path(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  for (const auto& r : {text.out, json.out}) {
    for (unsigned char c : r) EXPECT_TRUE(c >= 0x20 || c == '\n') << static_cast<int>(c);
    EXPECT_EQ(r.find("\xc2\x9b"), std::string::npos);
  }
  EXPECT_EQ(parse_json(json.out)["objects"]["added"][0]["name"], "Auto\x1b]0;titre\x07\x1b[2J\xc2\x9b" "31m\x7f\nfaux");
}

TEST(DiffCommand, SameProjectAndErrors) {
  TempProject p;
  fill_sample(p);
  auto same = diff({p.path(), p.path()});
  EXPECT_EQ(same.status, 0);
  EXPECT_NE(same.out.find("Aucune difference."), std::string::npos);
  EXPECT_EQ(diff({p.path()}).status, 2);
  EXPECT_EQ(diff({p.path(), (p.dir() / "absent.twproj").string()}).status, 2);
  EXPECT_EQ(diff({p.path(), p.path(), "--csv"}).status, 2);
  // Properties nested far too deep, on both sides, compare as unreadable.
  TempProject deep;
  fill_sample(deep);
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "{\"record_source\": ";
  nested += "1" + std::string(100000, '}');
  deep.open().exec("UPDATE objects SET properties = '" + nested + "' WHERE name = 'fClients'");
  auto r = diff({p.path(), deep.path(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(diff({deep.path(), deep.path()}).status, 0);
}

}  // namespace
}  // namespace tarnwick::testing
