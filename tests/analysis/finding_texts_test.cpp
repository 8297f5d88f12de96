// Texts of the findings where a detail is easy to get wrong: the orphan
// details of each kind, the cut of a suspect query's SQL (100 characters,
// not bytes) and the dead-VBA declaration window over non-ASCII text.
#include <gtest/gtest.h>

#include "lineage/project_fixture.hpp"
#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/storage/migrate.hpp"

using namespace tarnwick;
using tarnwick::testing::repeat;
using tarnwick::testing::TempProject;

TEST(FindingTexts, OrphanDetailsOfEachKind) {
  TempProject p;
  const auto src = p.source("Comptabilité");
  const auto t = p.object(src, "table", "tblSeule", R"({"link_type": "local", "linked": false})");
  const auto q = p.object(src, "query", "qSeule", std::nullopt, "SELECT 1");
  const auto f = p.object(src, "form", "frmSeul", std::nullopt, "[]");
  const auto r = p.object(src, "report", "rptSeul");
  NullConsole quiet;
  storage::migrate_twproj(p.path(), quiet);
  auto db = p.open();
  const auto found = analysis::detect_orphan_objects(db);
  struct Want {
    std::int64_t id;
    const char* kind;
    const char* title;
    const char* detail;
  };
  const Want want[] = {
      {t, "table", "Table orpheline : tblSeule",
       "Base : Comptabilité. Aucune requete, aucun formulaire ni aucun module ne reference cette table."},
      {q, "query", "Requete orpheline : qSeule",
       "Base : Comptabilité. Aucun formulaire, etat ou module ne semble utiliser cette requete."},
      {f, "form", "Formulaire orphelin : frmSeul",
       "Base : Comptabilité. Aucune macro, aucun module ni aucun autre objet ne semble ouvrir ce formulaire."},
      {r, "report", "Etat orphelin : rptSeul",
       "Base : Comptabilité. Aucune macro, aucun module ni aucun autre objet ne semble ouvrir cet etat."},
  };
  ASSERT_EQ(found.size(), std::size(want));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(found[i].detector, "orphan_object");
    EXPECT_EQ(found[i].severity, "info");
    EXPECT_EQ(found[i].object_id, want[i].id);
    EXPECT_EQ(found[i].object_kind, want[i].kind);
    EXPECT_EQ(found[i].title, want[i].title);
    EXPECT_EQ(found[i].detail, want[i].detail);
    EXPECT_EQ(found[i].related_ids, std::to_string(want[i].id));
  }
}

// A dead procedure is named by its noun: "La fonction" for a Function,
// "La procedure" for a Sub, whatever the case of its keyword.
TEST(FindingTexts, DeadVbaNounOfEachKeyword) {
  TempProject p;
  const auto src = p.source("App");
  p.object(src, "module", "modA", std::nullopt, "Function Calc()\nEnd Function\nprivate SUB Go()\nEnd Sub\n");
  auto db = p.open();
  const auto found = analysis::detect_dead_vba(db);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].detail,
            "Module : modA (App). La fonction 'Calc' est declaree mais n'est appelee dans aucun module, formulaire, "
            "etat, macro ou requete.");
  EXPECT_EQ(found[1].detail,
            "Module : modA (App). La procedure 'Go' est declaree mais n'est appelee dans aucun module, formulaire, "
            "etat, macro ou requete.");
}

TEST(FindingTexts, SuspectQuerySqlCutToOneHundredCharacters) {
  TempProject p;
  const auto src = p.source("App");
  p.object(src, "query", "qParams", std::nullopt, "  PARAMETERS [" + repeat("é", 150) + "] Text;\n");
  p.object(src, "query", "qShort", R"({"query_type": "select"})", "ÉÀÇ");
  auto db = p.open();
  const auto found = analysis::detect_broken_queries(db);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].detail, "Base : App. Contient PARAMETERS mais aucune instruction SQL. SQL : PARAMETERS [" +
                                 repeat("é", 88));
  // The length is counted in characters too.
  EXPECT_EQ(found[1].detail,
            "Base : App. Aucune instruction SQL (SELECT, INSERT, UPDATE, DELETE, TRANSFORM). SQL : ÉÀÇ");
}

// A call is a call whatever follows it on its line (a comment of two-byte
// characters) and whatever is declared on the next line: no window of
// characters around an occurrence decides (a window counted in bytes once
// took the call for the longer declaration after it).
TEST(FindingTexts, DeadVbaWindowCountsCharacters) {
  struct Case {
    size_t accents;  // characters of the comment after the call
    bool dead;
  };
  for (const Case c : {Case{29, false}, Case{30, false}}) {
    SCOPED_TRACE(c.accents);
    TempProject p;
    const auto src = p.source("App");
    p.object(src, "module", "modA", std::nullopt,
             "Function CalcTotal()\nEnd Function\nx = CalcTotal '" + repeat("é", c.accents) +
                 "\nFunction CalcTotalTTC()\nEnd Function\n");
    p.object(src, "module", "modB", std::nullopt, "y = CalcTotalTTC");
    auto db = p.open();
    std::vector<std::string> titles;
    for (const auto& f : analysis::detect_dead_vba(db)) titles.push_back(f.title);
    EXPECT_EQ(titles, c.dead ? std::vector<std::string>{"VBA non appele : CalcTotal (Function)"}
                             : std::vector<std::string>{});
  }
}
