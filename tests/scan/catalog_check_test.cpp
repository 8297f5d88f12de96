// What the extraction read held against the database's catalogue: each
// catalogue object is read, has an error of its own, or gets one
// "object_not_read" error that says why.
#include <gtest/gtest.h>

#include "scan_support.hpp"
#include "tarnwick/parsing/catalog_check.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
using namespace scan_test;

namespace {

// name | message of each object_not_read error, in order.
std::vector<std::string> not_read(const ComExtractResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors)
    if (e.kind == OBJECT_NOT_READ) out.push_back(e.name.value_or("-") + " | " + e.message);
  return out;
}

ComExtractResult with_catalogue(std::vector<CatalogueObject> objects) {
  ComExtractResult r = empty_com_result();
  r.catalogue = Catalogue{"Access 97 (Jet 3)", std::move(objects)};
  return r;
}

// Bytes of a command bar string: a count of UTF-16 units, then the units.
std::string counted(std::u16string_view text) {
  std::string out(1, static_cast<char>(text.size()));
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The expressions of a command bar's Grptbcd value: counted UTF-16 strings
// starting with '=', each once; a label, a string whose count runs past the
// end or that holds a control character is none.
TEST(CatalogueCheck, CommandBarExpressions) {
  using V = std::vector<std::string>;
  const std::string junk("\x02\x01\x03\x00\x96\x09", 6);
  const struct {
    const char* label;
    std::string blob;
    V want;
  } cases[] = {
      {"menu items", junk + counted(u"Show Me") + std::string(7, '\0') + counted(u"=ShowHelpAPI()") + junk +
                         counted(u"=openForm(\"frmAbout\")") + counted(u"=ShowHelpAPI()"),
       V{"=ShowHelpAPI()", "=openForm(\"frmAbout\")"}},
      {"accented", counted(u"=Ouvrir(\"Élèves\")"), V{"=Ouvrir(\"Élèves\")"}},
      {"count past the end", counted(u"=Fn()").substr(0, 9), V{}},
      {"control character", counted(u"=F\n()"), V{}},
      {"one unit", counted(u"="), V{}},
      {"empty", "", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(command_bar_expressions(c.blob), c.want);
  }
}

TEST(CatalogueCheck, EachObjectIsReadOrRecordedWithItsCause) {
  struct Case {
    const char* what;
    ComExtractResult result;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  {
    // Names compare without regard to case; a module of a form's code is
    // read but not in the catalogue, which is fine.
    ComExtractResult r = with_catalogue({{"query", "Ventes"}, {"form", "Clients"}, {"module", "Outils"}});
    r.queries.push_back({"VENTES", "SELECT 1"});
    r.forms.push_back({"clients", "", {}, std::nullopt});
    r.modules.push_back({"Outils", 1, 0, ""});
    r.modules.push_back({"Form_Clients", 100, 0, ""});
    cases.push_back({"all read", r, {}});
  }
  {
    // An object with its own error is not recorded twice; a form and a
    // query of the same name are two objects.
    ComExtractResult r = with_catalogue({{"query", "Cmd"}, {"form", "Cmd"}, {"report", "Cmd"}});
    r.errors.push_back({"query_failed", "SQL illisible", "Cmd", std::nullopt});
    r.reports.push_back({"Cmd"});
    cases.push_back({"own error", r,
                     {"Cmd | Formulaire 'Cmd' du catalogue (MSysObjects) non lu : 0 formulaires lus sur 1 au catalogue, "
                      "sans erreur de lecture : le stockage de ces objets n'est pas lu pour le format Access 97 (Jet 3)"}});
  }
  {
    // A failed collection is the cause of each of its objects; the first
    // failure of the collection is quoted.
    ComExtractResult r = with_catalogue({{"module", "A"}, {"macro", "M"}, {"module", "B"}});
    r.errors.push_back({"vbproject_failed", "projet VBA endommage", std::nullopt, std::nullopt});
    r.errors.push_back({"macros_collection_failed", "Collection non lue : extraction interrompue", std::nullopt, std::nullopt});
    cases.push_back({"collection failed", r,
                     {"A | Module 'A' du catalogue (MSysObjects) non lu : le projet VBA n'a pas ete lu (projet VBA endommage)",
                      "M | Macro 'M' du catalogue (MSysObjects) non lue : la collection des macros n'a pas ete lue "
                      "(Collection non lue : extraction interrompue)",
                      "B | Module 'B' du catalogue (MSysObjects) non lu : le projet VBA n'a pas ete lu (projet VBA endommage)"}});
  }
  {
    // Some of a kind read: the missing one is told apart from a format
    // that is not read at all.
    ComExtractResult r = with_catalogue({{"report", "R1"}, {"report", "R2"}, {"report", "R3"}});
    r.reports.push_back({"R1"});
    r.reports.push_back({"R3"});
    cases.push_back({"one missing", r,
                     {"R2 | Etat 'R2' du catalogue (MSysObjects) non lu : 2 etats lus sur 3 au catalogue, sans erreur de "
                      "lecture : objet absent du stockage lu, format Access 97 (Jet 3)"}});
  }
  {
    // A table definition that failed names no table: the table is still
    // named, as not read.
    ComExtractResult r = with_catalogue({{"table", "Clients"}, {"table", "Stock"}});
    r.tabledefs.push_back({"Clients"});
    r.errors.push_back({"tabledef_failed", "definition illisible", std::nullopt, std::nullopt});
    cases.push_back({"table", r,
                     {"Stock | Table 'Stock' du catalogue (MSysObjects) non lue : 1 tables lues sur 2 au catalogue, sans "
                      "erreur de lecture : objet absent du stockage lu, format Access 97 (Jet 3)"}});
  }
  {
    // A database refused for its password: its catalogue names what is not read, and why.
    ComExtractResult r = with_catalogue({{"table", "T_User"}});
    r.errors.push_back({"password_protected", "Mot de passe non valide", std::nullopt, std::nullopt});
    cases.push_back({"password", r,
                     {"T_User | Table 'T_User' du catalogue (MSysObjects) non lue : la base n'a pas ete ouverte, elle "
                      "est protegee par un mot de passe (Mot de passe non valide)"}});
  }
  {
    ComExtractResult r = empty_com_result();  // scripted or COM backend: no catalogue
    cases.push_back({"no catalogue", r, {}});
  }
  {
    ComExtractResult r = with_catalogue({{"macro", "M1"}, {"macro", "M2"}});
    r.macros.push_back({"M1", "", std::nullopt});
    cases.push_back({"feminine kind", r,
                     {"M2 | Macro 'M2' du catalogue (MSysObjects) non lue : 1 macros lues sur 2 au catalogue, sans erreur "
                      "de lecture : objet absent du stockage lu, format Access 97 (Jet 3)"}});
  }
  for (auto& c : cases) {
    const size_t before = c.result.errors.size();
    EXPECT_EQ(record_objects_not_read(c.result), c.expected.size()) << c.what;
    EXPECT_EQ(not_read(c.result), c.expected) << c.what;
    EXPECT_EQ(c.result.errors.size(), before + c.expected.size()) << c.what;
  }
}

TEST(CatalogueCheck, CatalogueLeavesOutTablesSystemObjectsAndTemporaries) {
  std::vector<mdb::CatalogObject> rows;
  auto row = [&](const std::string& name, int type, long long flags = 0) {
    mdb::CatalogObject o;
    o.name = name;
    o.type = type;
    o.flags = flags;
    rows.push_back(o);
  };
  row("Clients", mdb::OBJ_LOCAL_TABLE);
  row("MSysObjects", mdb::OBJ_LOCAL_TABLE, mdb::SYSTEM_FLAG);
  row("f_0123456789ABCDEF0123456789ABCDEF_Tags", mdb::OBJ_LOCAL_TABLE);  // a multi-value column's values
  row("Tarifs", mdb::OBJ_LINKED_TABLE);
  row("Ventes_SQL", mdb::OBJ_ODBC_TABLE);
  row("Ventes", mdb::OBJ_QUERY);
  row("~sq_fClients", mdb::OBJ_QUERY);
  row("MSysNavPaneGroupsQuery", mdb::OBJ_QUERY);
  row("Cachee", mdb::OBJ_QUERY, mdb::SYSTEM_FLAG);
  row("Menu", mdb::OBJ_FORM);
  row("~TMPCLPMacro", mdb::OBJ_MACRO);
  row("Autoexec", mdb::OBJ_MACRO);
  row("Liste", mdb::OBJ_REPORT);
  row("Outils", mdb::OBJ_MODULE);
  row("Scripts", 3);  // a container
  const Catalogue c = catalogue_from_objects(rows, "Access 2007+ (ACE)");
  std::vector<std::string> got;
  for (const auto& o : c.objects) got.push_back(o.kind + ":" + o.name);
  EXPECT_EQ(got, (std::vector<std::string>{"table:Clients", "table:Tarifs", "table:Ventes_SQL", "query:Ventes",
                                           "form:Menu", "macro:Autoexec", "report:Liste", "module:Outils"}));
  EXPECT_EQ(c.format, "Access 2007+ (ACE)");
}

TEST(CatalogueCheck, CompiledFileGetsOneNoticeForItsProject) {
  ComExtractResult plain = with_catalogue({{"module", "A"}});
  EXPECT_FALSE(record_compiled_notice(plain));
  EXPECT_TRUE(plain.errors.empty());

  ComExtractResult compiled = with_catalogue({{"module", "A"}, {"module", "B"}, {"form", "F"}});
  compiled.catalogue->compiled = true;
  EXPECT_TRUE(record_compiled_notice(compiled));
  ASSERT_EQ(compiled.errors.size(), 1u);
  EXPECT_EQ(compiled.errors[0].kind, SOURCE_NOT_PRESENT);
  EXPECT_FALSE(compiled.errors[0].name.has_value());
  EXPECT_NE(compiled.errors[0].message.find("le code source VBA n'est pas present"), std::string::npos);
  EXPECT_NE(compiled.errors[0].message.find("; 2 module(s) au catalogue sans leur code"), std::string::npos)
      << compiled.errors[0].message;
}

TEST(CatalogueCheck, ScanRecordsObjectsNotReadUnderTheObjectExtraction) {
  TempDir dir;
  storage::ProjectStore store{dir.path() / "p.twproj"};
  store.init("P");
  FakeExtractor extractor;
  CaptureConsole console;
  extractor.dbs["Ancienne.mdb"] = {[] { return empty_schema_result(); },
                                   [] {
                                     ComExtractResult r = with_catalogue({{"form", "Menu"}, {"query", "Q"}});
                                     r.queries.push_back({"Q", "SELECT 1"});
                                     return r;
                                   }};
  scan_one(store, dir.file("Ancienne.mdb"), 30.0, extractor, console);
  EXPECT_EQ(rows(store.conn(), "SELECT phase, error_kind, object_name FROM scan_errors"),
            (std::vector<std::string>{"extract_com | object_not_read | Menu"}));
  EXPECT_EQ(rows(store.conn(), "SELECT scan_status FROM sources"), (std::vector<std::string>{"partial"}));
  EXPECT_NE(console.out_text().find("  ~ 1 erreur(s) extract_com (non fatales)"), std::string::npos);
}

}  // namespace
