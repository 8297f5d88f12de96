// The pieces of the estate run that hold no project: fingerprints, the
// grouping into families, connect strings, lock files, dates and the
// disposition rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/estate/disposition.hpp"
#include "tarnwick/estate/families.hpp"
#include "tarnwick/estate/fingerprint.hpp"
#include "tarnwick/estate/links.hpp"
#include "tarnwick/estate/usage.hpp"

namespace tarnwick::estate {
namespace {

TEST(EstateFingerprint, SameDefinitionWrittenDifferentlyGivesTheSamePrint) {
  struct Case {
    const char* kind;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"module", "Option Compare Database\n\nPublic Sub A()\n  ' note\n  x = 1   ' why\nEnd Sub\n",
       "Option Explicit\r\nPublic   Sub a()\r\n\r\n  X = 1\r\nEnd Sub\r\n", true},
      {"module", "Sub A()\n  MsgBox \"Bonjour\"\nEnd Sub\n", "Sub A()\n  MsgBox \"bonjour\"\nEnd Sub\n", false},
      {"module", "Sub A()\n  x = 1\nEnd Sub\n", "Sub A()\n  x = 2\nEnd Sub\n", false},
      {"query", "SELECT  *\r\nFROM Clients;", "select * from clients", true},
      // Access 97 and 2000 write the same query with other spaces and brackets.
      {"query", "PARAMETERS Debut DateTime;\nSELECT * FROM T WHERE (T.D = [Debut])",
       "PARAMETERS [Debut] DateTime;\nSELECT * FROM T WHERE (T.D=Debut)", true},
      {"query", "SELECT * FROM T WHERE N = '[a] = b'", "SELECT * FROM T WHERE N = 'a=b'", false},
      {"query", "SELECT * FROM Clients WHERE Ville = 'Lyon'", "SELECT * FROM Clients WHERE Ville = 'LYON'", false},
  };
  for (const auto& c : cases) {
    const std::string ta = std::string(c.kind) == "module" ? normalise_vba(c.a) : normalise_sql(c.a);
    const std::string tb = std::string(c.kind) == "module" ? normalise_vba(c.b) : normalise_sql(c.b);
    auto pa = make_print(c.kind, "x", ta), pb = make_print(c.kind, "x", tb);
    ASSERT_TRUE(pa && pb) << c.a;
    EXPECT_EQ(pa->hash == pb->hash, c.same) << c.a << " / " << c.b;
  }
  // A module of Option lines and comments says nothing of its application.
  EXPECT_FALSE(make_print("module", "m", normalise_vba("Option Compare Database\nOption Explicit\n' vide\n")));
  // The same definition under another kind or name is another object.
  EXPECT_NE(make_print("query", "a", "select 1")->hash, make_print("query", "b", "select 1")->hash);
  EXPECT_NE(make_print("query", "a", "select 1")->hash, make_print("macro", "a", "select 1")->hash);
}

DatabasePrint db(std::int64_t id, const std::vector<std::pair<std::string, std::string>>& objects) {
  DatabasePrint d;
  d.source_id = id;
  for (const auto& [name, def] : objects) d.objects.push_back(*make_print("query", name, def));
  finish(d);
  return d;
}

TEST(EstateFamilies, GroupsByTheShareOfObjectsAndReportsTheDelta) {
  const std::vector<DatabasePrint> dbs = {
      db(1, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}),
      db(2, {{"x", "1"}, {"y", "2"}}),                                      // unrelated
      db(3, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "6"}}),  // e changed: 4 of 6
      db(4, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "7"}}),  // adds f: 5 of 6
      db(5, {{"a", "1"}, {"z", "9"}, {"w", "8"}}),  // one shared object is not a family
  };
  const auto groups = group_families(dbs);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(groups[1], (std::vector<size_t>{1}));
  EXPECT_EQ(groups[2], (std::vector<size_t>{4}));

  const Similarity s = compare(dbs[2], dbs[0]);
  EXPECT_EQ(s.shared, 4u);
  EXPECT_EQ(s.total, 6u);
  ASSERT_EQ(s.per_kind.size(), 1u);
  EXPECT_EQ(s.per_kind[0].kind, "query");
  EXPECT_EQ(s.per_kind[0].shared, 4u);
  EXPECT_EQ(s.per_kind[0].total, 6u);

  const Delta d = delta(dbs[3], dbs[2]);
  EXPECT_EQ(d.added, (std::vector<std::string>{"query:f"}));
  EXPECT_EQ(d.changed, (std::vector<std::string>{"query:e"}));
  EXPECT_TRUE(d.missing.empty());
  EXPECT_EQ(delta(dbs[2], dbs[3]).missing, (std::vector<std::string>{"query:f"}));

  // Boilerplate every database carries proposes no family on its own.
  std::vector<DatabasePrint> many;
  for (int i = 0; i < 100; ++i) many.push_back(db(i, {{"common", "1"}, {"common2", "2"}, {"own" + std::to_string(i), "x"}}));
  FamilyOptions o;
  o.max_holders = 10;
  EXPECT_EQ(group_families(many, o).size(), 100u);
}

// A name that says copy, in the ways copied files are named; a word that
// only holds a copy word, or a number that is part of the name, does not.
TEST(EstateFamilies, NamesThatSayCopy) {
  const std::pair<const char*, bool> cases[] = {
      {"Gestion - Copie", true},      {"Copie de Gestion", true},   {"Copy of Gestion", true},
      {"Gestion_copy2", true},        {"GESTION.BACKUP", true},     {"Gestion (2)", true},
      {"Gestion_sauvegarde", true},   {"Gestion copia", true},      {"Gestion.bak", true},
      {"Gestion", false},             {"Copieur_Stocks", false},    {"Backups2000", false},
      {"Gestion2", false},            {"Gestion (v2)", false},      {"(2)", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(copy_named(name), expected) << name;
}

TEST(EstateLinks, ConnectStringsAndKinds) {
  const ConnectItems c = parse_connect("ODBC;DRIVER=SQL Server;SERVER=SRV\\SQL2008;Trusted_Connection=Yes;database=Ventes");
  EXPECT_EQ(c.prefix, "ODBC");
  EXPECT_EQ(c.get("SERVER"), "SRV\\SQL2008");
  EXPECT_EQ(c.get("DATABASE"), "Ventes");
  struct Case {
    const char* link_type;
    const char* connect;
    const char* kind;
  };
  const Case cases[] = {
      {"linked_accdb", ";DATABASE=Z:\\a\\b.accdb", "access"},
      {"linked_odbc", "ODBC;DSN=x", "odbc"},
      {"linked_other", "Excel 12.0 Xml;HDR=YES;DATABASE=C:\\c.xlsx", "excel"},
      {"linked_other", "Text;DSN=Spec;FMT=Delimited;DATABASE=C:\\dir", "text"},
      {"linked_other", "WSS;HDR=NO;IMEX=2;DATABASE=https://intranet/sites/rh;LIST={0A};", "sharepoint"},
      {"linked_other", "dBASE IV;DATABASE=C:\\dbf", "other"},
  };
  for (const auto& k : cases) {
    LinkedTable t;
    t.link_type = k.link_type;
    t.connect = k.connect;
    EXPECT_EQ(link_kind(t), k.kind) << k.connect;
  }
  EXPECT_EQ(file_name_key("Z:\\jackcess_test\\LinkeeTest.accdb"), "linkeetest.accdb");
  EXPECT_TRUE(is_hidden_table_name("f_4BABFA4944984E9E82302239B98619FA_VersionHistory_F5F8918F-0A3F-"));
  EXPECT_FALSE(is_hidden_table_name("f_Clients"));
}

TEST(EstateLinks, ResolvedByPathThenFileNameThenTables) {
  const std::vector<SourceFacts> sources = {
      {1, "Front", "/audit/Front.accdb", {}},
      {2, "Donnees", "/audit/Donnees.mdb", {"clients", "commandes"}},
      {3, "dbTransportadora_v01", "/audit/dbTransportadora_v01.mdb", {"fretes", "motoristas"}},
      {4, "Copie1", "/audit/a/Copie.mdb", {"ventes"}},
      {5, "Copie2", "/audit/b/Copie.mdb", {"ventes"}},
      {6, "CountryLibrary", "/audit/CountryLibrary.accdb", {}},
  };
  auto linked = [](const char* name, const char* foreign, const char* db) {
    LinkedTable t;
    t.source_id = 1;
    t.name = name;
    t.link_type = "linked_accdb";
    t.source_table = foreign;
    t.source_db = db;
    t.connect = std::string(";DATABASE=") + db;
    return t;
  };
  const std::vector<LinkedTable> tables = {
      linked("Clients", "Clients", "/AUDIT/donnees.mdb"),          // the stored path, another case
      linked("Commandes", "Commandes", "\\\\srv\\partage\\Donnees.mdb"),  // stale folder, same file name
      linked("Fretes", "Fretes", "C:\\dados\\dbCandimar.mdb"),     // neither: the tables tell
      linked("Motoristas", "Motoristas", "C:\\dados\\dbCandimar.mdb"),
      linked("Ventes", "Ventes", "C:\\old\\Ailleurs.mdb"),  // two databases hold Ventes
      linked("Absente", "Absente", "C:\\old\\Absente.mdb"),
  };
  const std::vector<VbaReference> refs = {
      {1, 0, "CountryLibrary", false},
      {1, 0, "C:\\libs\\Donnees.mdb", true},
      // References of the VBA project to another database's project: by the
      // path it stores, its file name, then the project's name.
      {1, 0, "Donnees", false, "/Audit/Donnees.mdb"},
      {1, 0, "CountryLibrary", false, "\\\\srv\\libs\\CountryLibrary.accdb"},
      {1, 0, "CountryLibrary", false, "C:\\libs\\Pays.accdb"},
      {1, 0, "Inconnue", false, "C:\\libs\\Inconnue.accdb"},
      {1, 0, "Front", false, "/audit/Front.accdb"},  // itself: never its own target
  };
  const auto links = resolve_links(sources, tables, refs);
  ASSERT_EQ(links.size(), 13u);
  struct Expect {
    std::optional<std::int64_t> target;
    std::optional<std::string> by;
    const char* status;
  };
  const Expect expected[] = {
      {2, "path", "resolved"},        {2, "file_name", "stale_path"}, {3, "tables", "stale_path"},
      {3, "tables", "stale_path"},    {std::nullopt, std::nullopt, "missing"}, {std::nullopt, std::nullopt, "missing"},
      {6, "project_name", "resolved"}, {2, "file_name", "stale_path"},
      {2, "path", "resolved"},         {6, "file_name", "stale_path"},    {6, "project_name", "stale_path"},
      {std::nullopt, std::nullopt, "missing"}, {std::nullopt, std::nullopt, "missing"},
  };
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].target_source_id, expected[i].target) << links[i].reference;
    EXPECT_EQ(links[i].resolved_by, expected[i].by) << links[i].reference;
    EXPECT_EQ(links[i].status, expected[i].status) << links[i].reference;
  }
  for (size_t i = 8; i < links.size(); ++i) {
    EXPECT_EQ(links[i].kind, "vba_reference");
    EXPECT_EQ(links[i].object_id, std::nullopt);  // no module: the project's own reference
    EXPECT_EQ(links[i].stored_path, refs[i - 6].project_path);
  }
  EXPECT_EQ(links[4].candidates, (std::vector<std::int64_t>{4, 5}));
  EXPECT_TRUE(links[5].candidates.empty());
}

TEST(EstateUsage, LockFileSlotsAndDates) {
  auto slot = [](const std::string& machine, const std::string& user) {
    std::string s(64, '\0');
    s.replace(0, machine.size(), machine);
    s.replace(32, user.size(), user);
    return s;
  };
  const std::string bytes = slot("PC-COMPTA", "Admin") + std::string(64, '\0') + slot("POSTE\xC9T\xC9", "marie") +
                            slot("bad\x01name", "x") + std::string(20, 'Z');  // a short tail
  const auto entries = read_lock_entries(bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].machine, "PC-COMPTA");
  EXPECT_EQ(entries[0].user, "Admin");
  EXPECT_EQ(entries[1].machine, "POSTE\xC3\x89T\xC3\x89");  // Windows-1252 decoded
  EXPECT_EQ(entries[1].user, "marie");
  EXPECT_TRUE(read_lock_entries("").empty());

  struct Case {
    const char* from;
    const char* to;
    std::optional<int> months;
  };
  const Case cases[] = {{"2011-06-18T11:01:37", "2013-06-18", 24}, {"2011-06-18", "2013-06-17", 23},
                        {"2024-12-31", "2025-01-01", 0},         {"2011-06", "2013-06-18", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(months_between(c.from, c.to), c.months) << c.from << " " << c.to;
  EXPECT_EQ(year_before("2028-02-29"), "2027-02-28");
}

TEST(EstateDisposition, RulesInOrder) {
  struct Case {
    const char* label;
    FamilyFacts facts;
    const char* action;
    std::optional<int> wave;
  };
  FamilyFacts base;
  base.objects = 30;
  base.vba_lines = 300;
  base.screens = 5;
  auto with = [&](auto change) {
    FamilyFacts f = base;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"not read", with([](FamilyFacts& f) { f.unread = true, f.objects = 0, f.linking_families = 3; }), "conserver", std::nullopt},
      {"shared back end, even dormant", with([](FamilyFacts& f) { f.linking_families = 2, f.all_dormant = true; }), "migrer", 1},
      {"dormant copies", with([](FamilyFacts& f) { f.members = 3, f.all_dormant = true; }), "retirer", std::nullopt},
      {"empty", with([](FamilyFacts& f) { f.objects = 0; }), "retirer", std::nullopt},
      {"dormant alone", with([](FamilyFacts& f) { f.all_dormant = true; }), "conserver", std::nullopt},
      {"much code", with([](FamilyFacts& f) { f.vba_lines = REWRITE_VBA_LINES; }), "reecrire", 2},
      {"many screens", with([](FamilyFacts& f) { f.screens = REWRITE_SCREENS; }), "reecrire", 2},
      {"plain", base, "migrer", 2},
  };
  for (const auto& c : cases) {
    const Disposition d = decide(c.facts);
    EXPECT_EQ(d.action, c.action) << c.label;
    EXPECT_EQ(d.wave, c.wave) << c.label;
    EXPECT_FALSE(d.reasons.empty()) << c.label;
  }
  FamilyFacts f = base;
  f.missing_back_ends = {"C:\\x\\Donnees.mdb"};
  f.servers = {"SRV / Ventes"};
  const auto reasons = decide(f).reasons;
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "base dorsale absente du projet : C:\\x\\Donnees.mdb"), reasons.end());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "tables liees au serveur SRV / Ventes"), reasons.end());
}

}  // namespace
}  // namespace tarnwick::estate
