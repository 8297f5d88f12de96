// Evidence texts are cut by characters, not bytes: 400 for a linked table's
// connect text, 200 for a form's record source and for the SQL of a RunSQL in
// VBA or in a macro. Non-ASCII text shows a cut made by bytes.
#include <gtest/gtest.h>

#include "lineage/project_fixture.hpp"
#include "tarnwick/lineage/detector.hpp"

using namespace tarnwick;
using namespace tarnwick::lineage;
using tarnwick::testing::repeat;
using tarnwick::testing::TempProject;

TEST(EvidenceCuts, CharacterCountsOfEachRule) {
  TempProject p;
  const auto src = p.source("App");
  // Connect text: the password masked first, then 400 characters kept.
  const std::string connect_head = "ODBC;DSN=Ventes;PWD=secret;DESCRIPTION=";
  const std::string masked_head = "ODBC;DSN=Ventes;PWD=***;DESCRIPTION=";
  p.object(src, "table", "tLong",
           R"({"link_type": "linked_odbc", "linked": true, "connect": ")" + connect_head + repeat("€", 500) + R"("})");
  // Shorter than the limit in characters though longer in bytes: kept whole.
  p.object(src, "table", "tShort",
           R"({"link_type": "linked_odbc", "linked": true, "connect": "ODBC;DSN=)" + repeat("é", 390) + R"("})");
  const std::string record_source = "SELECT * FROM [" + repeat("é", 300) + "]";
  p.object(src, "form", "frmLong", R"({"record_source": ")" + record_source + R"("})");
  p.object(src, "form", "frmShort", R"({"record_source": ")" + repeat("ü", 199) + R"("})");

  auto db = p.open();
  DetectionStats stats;
  const auto tables = _detect_table_io(db, stats);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(*tables[0].evidence, masked_head + repeat("€", 400 - masked_head.size()));
  EXPECT_EQ(*tables[1].evidence, "ODBC;DSN=" + repeat("é", 390));

  const auto forms = _detect_form_io(db, stats);
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(*forms[0].target, record_source);
  EXPECT_EQ(*forms[0].evidence, "Form 'frmLong' RecordSource = SELECT * FROM [" + repeat("é", 185));
  EXPECT_EQ(*forms[1].evidence, "Form 'frmShort' RecordSource = " + repeat("ü", 199));

  const std::string sql = "UPDATE [" + repeat("ç", 300) + "] SET a = 1";
  const std::string cut = "UPDATE [" + repeat("ç", 192);
  const auto vba = module_rows(1, "DoCmd.RunSQL \"" + sql + "\"", stats);
  ASSERT_EQ(vba.size(), 1u);
  EXPECT_EQ(*vba[0].evidence, "RunSQL: " + cut);
  const auto macro = macro_rows(2, "Action = RunSQL\nArgument = " + sql + "\n", stats);
  ASSERT_EQ(macro.size(), 1u);
  EXPECT_EQ(*macro[0].evidence, "Macro RunSQL: " + cut);
}
