// Text rules of lineage layer 1: queries, VBA code, macros and the shared
// text helpers, each checked on the rows it produces.
#include <gtest/gtest.h>

#include <tuple>

#include "tarnwick/lineage/detector.hpp"
#include "tarnwick/lineage/from_reader.hpp"

using namespace tarnwick::lineage;

namespace {

// (direction, mechanism, target, confidence) of each row, in order.
using Row = std::tuple<std::string, std::string, std::string, double>;

std::vector<Row> summary(const std::vector<IORow>& rows) {
  std::vector<Row> out;
  for (const auto& r : rows) out.emplace_back(r.direction, r.mechanism, r.target.value_or("<none>"), r.confidence);
  return out;
}

struct Case {
  const char* label;
  std::string text;
  std::vector<Row> rows;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

}  // namespace

class QueryRule : public ::testing::TestWithParam<Case> {};

TEST_P(QueryRule, ProducesRows) {
  DetectionStats stats;
  EXPECT_EQ(summary(query_rows(7, GetParam().text, stats)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryRule,
    ::testing::Values(
        Case{"delete_bracketed", "DELETE * FROM [Old Orders] WHERE x=1",
             {{"output", "sql_delete", "Old Orders", 1.0}, {"input", "sql_read", "Old Orders", 1.0}}},
        Case{"insert_select_join",
             "INSERT INTO Archive SELECT * FROM Orders INNER JOIN Clients ON Orders.cid = Clients.id",
             {{"output", "sql_insert", "Archive", 1.0},
              {"input", "sql_read", "Orders", 1.0},
              {"input", "sql_read", "Clients", 1.0}}},
        Case{"make_table_multiline", "SELECT a,\r\n  b\nINTO tmpTotals\nFROM Sales",
             {{"output", "sql_maketable", "tmpTotals", 1.0}, {"input", "sql_read", "Sales", 1.0}}},
        Case{"joined_update_writes_the_table_it_sets",
             "UPDATE Orders INNER JOIN Clients ON Orders.cid = Clients.id SET Orders.flag = 1",
             {{"output", "sql_update", "Orders", 1.0},
              {"input", "sql_read", "Orders", 1.0},
              {"input", "sql_read", "Clients", 1.0}}},
        Case{"joined_update_through_an_alias",
             "UPDATE Clients AS c INNER JOIN [Orders] AS o ON o.cid = c.id SET o.flag = c.f",
             {{"output", "sql_update", "Orders", 1.0},
              {"input", "sql_read", "Clients", 1.0},
              {"input", "sql_read", "Orders", 1.0}}},
        // Text assembled in code stops before its values; what it names is still read.
        Case{"fragment_cut_before_its_value", "DELETE * FROM [Old Orders] WHERE id = ",
             {{"output", "sql_delete", "Old Orders", 1.0}, {"input", "sql_read", "Old Orders", 1.0}}},
        Case{"update_set", "update [tbl Stock] set qty = 0",
             {{"output", "sql_update", "tbl Stock", 1.0}, {"input", "sql_read", "tbl Stock", 1.0}}},
        Case{"repeated_read_differs_in_case", "SELECT * FROM Orders o JOIN orders p ON o.id = p.parent",
             {{"input", "sql_read", "Orders", 1.0}}},
        Case{"accented_bare_name_read_by_the_from_reader", "SELECT * FROM Élèves", {{"input", "sql_read", "Élèves", 1.0}}},
        Case{"accented_name_in_brackets", "SELECT * FROM [Élèves]", {{"input", "sql_read", "Élèves", 1.0}}},
        Case{"qualified_name_reads_its_last_part", "SELECT * FROM dbo.Orders AS o",
             {{"input", "sql_read", "Orders", 1.0}}},
        Case{"insert_wins_over_later_delete", "INSERT INTO A SELECT 1; DELETE FROM B",
             {{"output", "sql_insert", "A", 1.0}, {"input", "sql_read", "B", 1.0}}},
        Case{"designer_delete_star", "DELETE Table1.*, Table1.col1 FROM Table1 WHERE Table1.col1 > 0",
             {{"output", "sql_delete", "Table1", 1.0}, {"input", "sql_read", "Table1", 1.0}}},
        Case{"designer_delete_star_with_join",
             "PARAMETERS [x] Long;\nDELETE [Old].* FROM Clients INNER JOIN [Old] ON Clients.id = [Old].cid",
             {{"output", "sql_delete", "Old", 1.0}, {"input", "sql_read", "Clients", 1.0}, {"input", "sql_read", "Old", 1.0}}},
        Case{"designer_delete_columns", "DELETE Table1.col1, Table1.col2\nFROM Table1;",
             {{"output", "sql_delete", "Table1", 1.0}, {"input", "sql_read", "Table1", 1.0}}},
        Case{"select_mentioning_delete_is_not_an_action", "SELECT [Delete] FROM Flags",
             {{"input", "sql_read", "Flags", 1.0}}},
        Case{"quoted_and_backquoted", "SELECT * FROM \"Ventes 2024\" JOIN `Lignes` ON 1=1",
             {{"input", "sql_read", "Ventes 2024", 1.0}, {"input", "sql_read", "Lignes", 1.0}}}));

// The FROM reader: every table or query a statement reads, in order.
struct FromCase {
  const char* label;
  std::string sql;
  std::vector<std::string> names;
};
void PrintTo(const FromCase& c, std::ostream* os) { *os << c.label; }

class FromReader : public ::testing::TestWithParam<FromCase> {};

TEST_P(FromReader, ReadsEveryTable) {
  std::vector<std::string> names;
  for (const auto& ref : read_table_refs(GetParam().sql)) names.push_back(ref.name);
  EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    AccessSql, FromReader,
    ::testing::Values(
        FromCase{"nested_joins_three_deep",
                 "SELECT * FROM ((Orders INNER JOIN Customers ON Orders.c = Customers.id) "
                 "INNER JOIN (Employees LEFT JOIN [Order Details] ON Employees.id = [Order Details].e) "
                 "ON Orders.e = Employees.id) INNER JOIN Shippers ON (Orders.s = Shippers.id) AND (1 = 1)",
                 {"Orders", "Customers", "Employees", "Order Details", "Shippers"}},
        FromCase{"comma_joins_and_after_on", "SELECT * FROM A INNER JOIN B ON A.x = B.x, C, [D E] WHERE C.k IN (1, 2)",
                 {"A", "B", "C", "D E"}},
        FromCase{"aliases_with_and_without_as", "SELECT * FROM Orders AS o, Clients c INNER JOIN [Tbl 1] t1 ON c.id = t1.c",
                 {"Orders", "Clients", "Tbl 1"}},
        FromCase{"brackets_with_dots_and_qualifiers",
                 "SELECT * FROM [Sales.2024] INNER JOIN [;DATABASE=C:\\x.mdb].[Archive] ON 1 = 1",
                 {"Sales.2024", "Archive"}},
        FromCase{"subquery_in_from_and_in_where",
                 "SELECT * FROM (SELECT id FROM Inner1) AS s, T2 WHERE s.id IN (SELECT id FROM Inner2 WHERE x = 'FROM Nope')",
                 {"Inner1", "T2", "Inner2"}},
        FromCase{"union", "SELECT a FROM T1 UNION ALL SELECT a FROM [T 2] UNION SELECT a FROM T3;", {"T1", "T 2", "T3"}},
        FromCase{"transform_pivot",
                 "TRANSFORM Sum(x) AS s SELECT k FROM Facts INNER JOIN Dims ON Facts.d = Dims.id GROUP BY k PIVOT Dims.y IN (1, 2)",
                 {"Facts", "Dims"}},
        FromCase{"parameters_header", "PARAMETERS [From Date] DateTime, [To] Text ( 255 );\nSELECT * FROM Orders WHERE d > [From Date]",
                 {"Orders"}},
        FromCase{"update_table_expression", "UPDATE Orders INNER JOIN Clients ON Orders.c = Clients.id SET Orders.f = 1 WHERE x IN (SELECT y FROM Z)",
                 {"Orders", "Clients", "Z"}},
        FromCase{"insert_target_is_not_read", "INSERT INTO Archive ( a ) SELECT a FROM Live", {"Live"}}));

TEST(QueryRule, EvidenceIsSnippetAroundTheMatch) {
  DetectionStats stats;
  std::string sql = "SELECT *\n\n   FROM   Orders WHERE total > 100 AND status = 'open' ORDER BY created DESC";
  auto rows = query_rows(1, sql, stats);
  ASSERT_EQ(rows.size(), 1u);
  // 40 characters after the match end, white space collapsed.
  EXPECT_EQ(*rows[0].evidence, "SELECT * FROM Orders WHERE total > 100 AND status = 'open' O");
  EXPECT_EQ(stats.count("sql_read"), 1);
}

TEST(Snippet, RadiusCountsCharactersNotBytes) {
  // Each "é" is two bytes; a byte radius would cut inside them or too early.
  std::string text = "éééééINSERTéééééé";
  size_t start = text.find("INSERT");
  EXPECT_EQ(_snippet(text, start, start + 6, 3), "éééINSERTééé");
  EXPECT_EQ(_snippet(text, start, start + 6, 100), text);
  EXPECT_EQ(_snippet("a\r\n\t b\u00a0\u00a0c", 0, 1), "a b c");
}

TEST(Snippet, WhiteSpaceRunsCollapseInAsciiAndUnicodeText) {
  // A run of the pattern's white space is one space; the information
  // separators (U+001C..U+001F) are none inside the text but are trimmed at
  // its ends, as the other white space.
  const std::pair<const char*, const char*> cases[] = {
      {"  a\t\tb \v\f c\r\n", "a b c"},
      {"a\x1c\x1c b", "a\x1c\x1c b"},
      {"\x1c a b \x1f", "a b"},
      {"a\u0085\u2028b\u3000 c", "a b c"},
      {"é\t\r\né", "é é"},
      {"\r\n", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_snippet(in, 0, 0, 100), want) << in;
}

TEST(CleanTableName, StripsOneSurroundingPair) {
  const std::pair<std::string, std::string> cases[] = {
      {"  [Old Orders]  ", "Old Orders"}, {"\"Ventes\"", "Ventes"}, {"`x`", "x"},
      {"[mixed\"", "mixed"},              {"[", "["},               {"[]", ""},
      {"plain", "plain"},                 {"[a] b", "[a] b"},       {"[[a]]", "[a]"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(_clean_table_name(raw), want) << raw;
}

class ModuleRule : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleRule, ProducesRows) {
  DetectionStats stats;
  EXPECT_EQ(summary(module_rows(3, GetParam().text, stats)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Vba, ModuleRule,
    ::testing::Values(
        Case{"import_text", R"(DoCmd.TransferText acImportDelim, , "tblClients", "C:\in\clients.csv", True)",
             {{"input", "file_import_text", "C:\\in\\clients.csv -> tblClients", 1.0}}},
        Case{"export_spreadsheet",
             R"(DoCmd.TransferSpreadsheet acExport, acSpreadsheetTypeExcel12, "qryExport", "C:\out\x.xlsx")",
             {{"output", "file_export_excel", "qryExport -> C:\\out\\x.xlsx", 1.0}}},
        Case{"link_constant_gives_nothing", R"(DoCmd.TransferText acLinkDelim, , "tblX", "C:\x.csv")", {}},
        Case{"file_in_variable_gives_nothing", R"(DoCmd.TransferText acImportDelim, , "tblX", strFile)", {}},
        Case{"parenthesised_call_gives_nothing", R"(DoCmd.TransferText(acImportDelim, , "tblX", "C:\x.csv"))", {}},
        Case{"output_to", R"(DoCmd.OutputTo acOutputReport, "rptVentes", acFormatPDF, "C:\out\v.pdf")",
             {{"output", "output_to", "rptVentes -> C:\\out\\v.pdf", 1.0}}},
        Case{"send_object_named_and_empty",
             "DoCmd.SendObject acSendReport, \"rptFactures\", acFormatPDF\nDoCmd.SendObject acSendNoObject, , , \"a@b\"",
             {{"output", "email_send", "rptFactures", 1.0}, {"output", "email_send", "(email)", 1.0}}},
        Case{"run_sql_update", R"(DoCmd.RunSQL "UPDATE tblX SET a = 1")",
             {{"output", "sql_update", "tblX", 1.0}}},
        Case{"run_sql_concatenated_before_table", R"(DoCmd.RunSQL "DELETE FROM " & strTable)", {}},
        Case{"recordsets_with_write_calls",
             "Set rs = db.OpenRecordset(\"tblLog\")\nrs.AddNew\nSet rs = db.OpenRecordset(\"tblLog\")\n"
             "Set r2 = db.OpenRecordset(\"SELECT * FROM tblA\")\nSet r3 = db.OpenRecordset(\"SelectedItems\")",
             {{"output", "vba_recordset_write", "tblLog", 0.8},
              {"input", "vba_recordset_read", "(SQL inline)", 0.8},
              {"input", "vba_recordset_read", "(SQL inline)", 0.8}}},
        Case{"recordsets_read_only",
             "Set rs = CurrentDb.OpenRecordset(\"SELECT * FROM tblA\")\nSet r = db.OpenRecordset(\"[tblB]\")\n"
             "Set r = db.OpenRecordset(\"tblB\")",
             {{"input", "vba_recordset_read", "SELECT * FROM tblA", 0.9},
              {"input", "vba_recordset_read", "tblB", 0.9}}},
        Case{"call_result_before_dot_gives_nothing", R"(Set rs = CurrentDb().OpenRecordset("tblA"))", {}},
        Case{"families_in_fixed_order",
             "DoCmd.RunSQL \"INSERT INTO tblHist SELECT * FROM tblA\"\n"
             "DoCmd.SendObject acSendTable, \"tblA\"\n"
             "DoCmd.TransferText acExportDelim, , \"qryOut\", \"C:\\o.csv\"",
             {{"output", "file_export_text", "qryOut -> C:\\o.csv", 1.0},
              {"output", "email_send", "tblA", 1.0},
              {"output", "sql_insert", "tblHist", 1.0}}},
        Case{"open_query_statement_and_call_forms",
             "DoCmd.OpenQuery \"qryAppend\", acViewNormal\nCall DoCmd.OpenQuery(\"qry Monthly\")",
             {{"input", "sql_read", "qryAppend", 0.6}, {"input", "sql_read", "qry Monthly", 0.6}}},
        Case{"execute_on_every_kind_of_object",
             "CurrentDb.Execute \"DELETE * FROM tblTemp\", dbFailOnError\n"
             "db.Execute \"UPDATE tblOrder SET Done = True\"\n"
             "CurrentProject.Connection.Execute(\"INSERT INTO tblLog (a) VALUES (1)\")\n"
             "cn.Execute \"SELECT * FROM tblNothingWritten\"",
             {{"output", "sql_delete", "tblTemp", 1.0},
              {"output", "sql_update", "tblOrder", 1.0},
              {"output", "sql_insert", "tblLog", 1.0}}},
        Case{"open_report", "DoCmd.OpenReport \"rptInvoice\", acViewPreview, , \"ID=\" & Me.ID",
             {{"output", "report_print", "rptInvoice", 0.6}}},
        Case{"calls_in_comments_give_nothing",
             "' DoCmd.OpenQuery \"qryOld\"\nx = 1 ' db.Execute \"DELETE FROM tblOld\"\n  Rem DoCmd.OpenReport \"rptOld\"\n"
             "MsgBox \"it's\": DoCmd.OpenQuery \"qryKept\"",
             {{"input", "sql_read", "qryKept", 0.6}}},
        Case{"new_calls_come_after_the_part_rows",
             "DoCmd.OpenReport \"rptA\"\nCurrentDb.Execute \"DELETE FROM tblB\"\nDoCmd.OpenQuery \"qryC\"\n"
             "DoCmd.RunSQL \"DELETE FROM tblD\"",
             {{"output", "sql_delete", "tblD", 1.0},
              {"input", "sql_read", "qryC", 0.6},
              {"output", "sql_delete", "tblB", 1.0},
              {"output", "report_print", "rptA", 0.6}}}));

TEST(ModuleRule, ExecuteEvidenceKeepsTheStatement) {
  DetectionStats stats;
  auto rows = module_rows(1, "CurrentDb.Execute \"DELETE tblX.* FROM tblX\"", stats);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].evidence, "Execute: DELETE tblX.* FROM tblX");
  EXPECT_EQ(*rows[0].target, "tblX");
}

TEST(ModuleRule, RunSqlEvidenceKeepsTheStatement) {
  DetectionStats stats;
  auto rows = module_rows(1, R"(DoCmd.RunSQL "UPDATE tblX SET a = 1")", stats);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].evidence, "RunSQL: UPDATE tblX SET a = 1");
}

class MacroRule : public ::testing::TestWithParam<Case> {};

TEST_P(MacroRule, ProducesRows) {
  DetectionStats stats;
  EXPECT_EQ(summary(macro_rows(5, GetParam().text, stats)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Macros, MacroRule,
    ::testing::Values(
        Case{"open_query", "Action = OpenQuery\nArgument = qryMonthly\n", {{"input", "sql_read", "qryMonthly", 0.6}}},
        Case{"open_report", "Action =\"OpenReport\"\nArgument =\"rptSales\"\nArgument =\"2\"\n",
             {{"output", "report_print", "rptSales", 0.6}}},
        Case{"output_to_two_arguments", "Action =OutputTo\r\n  Argument = 3\r\n  Argument = rptX\r\n",
             {{"output", "output_to", "rptX -> ", 1.0}}},
        Case{"send_object_without_arguments", "Action = SendObject", {{"output", "email_send", "(email)", 1.0}}},
        Case{"transfer_import_and_link",
             "Action = TransferSpreadsheet\nArgument = acImport\nArgument = 10\nArgument = tblIn\n"
             "Argument = C:\\in.xlsx\nAction = TransferText\nArgument = acLinkDelim\nArgument =\n"
             "Argument = tblL\nArgument = C:\\l.txt",
             {{"input", "file_import_excel", "C:\\in.xlsx -> tblIn", 1.0}}},
        // The text form Access writes: quoted action names and arguments, C-style escapes inside.
        Case{"access_text_form",
             "Version =196611\nBegin\n    Action =\"OpenQuery\"\n    Argument =\"qryMonthly\"\n    Argument =\"0\"\n"
             "    Argument =\"1\"\nEnd\nBegin\n    Action =\"RunSQL\"\n"
             "    Argument =\"UPDATE tblX SET a = \\\"b\\\"\\015\\012WHERE c\"\n    Argument =\"-1\"\nEnd\n",
             {{"input", "sql_read", "qryMonthly", 0.6}, {"output", "sql_update", "tblX", 1.0}}},
        // Access stores the transfer type as its number.
        Case{"numbered_transfer_types",
             "Action =\"TransferText\"\nArgument =\"2\"\nArgument =\"\"\nArgument =\"qryOut\"\n"
             "Argument =\"C:\\\\out\\\\o.csv\"\nAction =\"TransferSpreadsheet\"\nArgument =\"0\"\n"
             "Argument =\"10\"\nArgument =\"tblIn\"\nArgument =\"C:\\\\in.xlsx\"\n"
             "Action =\"TransferSpreadsheet\"\nArgument =\"2\"\nArgument =\"10\"\nArgument =\"tblL\"\n"
             "Argument =\"l.xlsx\"\n",
             {{"output", "file_export_text", "qryOut -> C:\\out\\o.csv", 1.0},
              {"input", "file_import_excel", "C:\\in.xlsx -> tblIn", 1.0}}},
        Case{"quoted_action_ends_the_previous_one",
             "Action = OpenQuery\nArgument = qryFirst\nAction = \"Beep\"\nArgument = qryAfter\n",
             {{"input", "sql_read", "qryFirst", 0.6}}},
        Case{"arguments_before_any_action_ignored", "Argument = qryX\nAction = Beep\nArgument = y", {}},
        Case{"run_sql", "Action = RunSQL\nArgument = DELETE FROM [tbl Temp]\nAction = openquery\nArgument = \"q\"",
             {{"output", "sql_delete", "tbl Temp", 1.0}, {"input", "sql_read", "q", 0.6}}}));

TEST(MacroRule, EvidenceTexts) {
  DetectionStats stats;
  auto rows = macro_rows(1,
                         "Action = SendObject\nAction = TransferText\nArgument = acExportDelim\nArgument =\n"
                         "Argument = q\nArgument = f.csv\nAction = RunSQL\nArgument = UPDATE t SET a=1",
                         stats);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].evidence, "Macro action SendObject ()");
  EXPECT_EQ(*rows[1].evidence, "Macro action TransferText (acExportDelim)");
  EXPECT_EQ(*rows[1].target, "q -> f.csv");
  EXPECT_EQ(*rows[2].evidence, "Macro RunSQL: UPDATE t SET a=1");
}

TEST(DetectionStats, BumpKeepsFirstCountedOrder) {
  DetectionStats stats;
  for (const char* m : {"sql_read", "user_form", "sql_read", "odbc_link"}) stats.bump(m);
  ASSERT_EQ(stats.by_mechanism.size(), 3u);
  EXPECT_EQ(stats.by_mechanism[0], std::make_pair(std::string("sql_read"), std::int64_t{2}));
  EXPECT_EQ(stats.by_mechanism[1].first, "user_form");
  EXPECT_EQ(stats.by_mechanism[2].first, "odbc_link");
}

TEST(AccessConstants, ImportExportPrefixes) {
  EXPECT_TRUE(_is_import_ac("acImportDelim"));
  EXPECT_TRUE(_is_import_ac("ACIMPORT"));
  EXPECT_FALSE(_is_import_ac("acExport"));
  EXPECT_TRUE(_is_export_ac("acExportHTML"));
  EXPECT_FALSE(_is_export_ac("acLinkDelim"));
}

TEST(MacroRule, AccessEscapesAreDecodedInArguments) {
  DetectionStats stats;
  auto rows = macro_rows(1, "Action =\"RunSQL\"\nArgument =\"DELETE FROM [tbl \\\"X\\\"] WHERE a\\015\\012AND b\"\n", stats);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].evidence, "Macro RunSQL: DELETE FROM [tbl \"X\"] WHERE a\r\nAND b");
}
