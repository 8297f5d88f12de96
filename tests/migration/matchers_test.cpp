// Migration rules, one table of cases per family: what a rule must find, what
// it must leave alone (comments, literals, look-alike names).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tarnwick/migration/matchers.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/lineage/vba_lines.hpp"

using namespace tarnwick::migration;
using tarnwick::lineage::VbaLine;
using tarnwick::lineage::vba_words;
using tarnwick::lineage::walk_vba;

namespace {

std::set<std::string> ids(const std::vector<Hit>& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h.rule_id);
  return out;
}

struct Case {
  const char* text;
  std::set<std::string> expected;  // exactly these rules
};

}  // namespace

TEST(MigrationRules, CatalogueIsCompleteAndConsistent) {
  const auto& all = rule_catalogue();
  EXPECT_GE(all.size(), 40u);
  std::set<std::string> seen;
  for (const auto& r : all) {
    EXPECT_TRUE(seen.insert(r.id).second) << "duplicate " << r.id;
    EXPECT_NE(std::find(categories().begin(), categories().end(), r.category), categories().end()) << r.id;
    EXPECT_TRUE(std::string_view(r.severity) == "bloquant" || std::string_view(r.severity) == "a_reprendre" ||
                std::string_view(r.severity) == "info")
        << r.id;
    EXPECT_TRUE(std::string_view(r.target) == "all" || known_target(r.target)) << r.id;
    EXPECT_GE(r.effort_hours, 0.0) << r.id;
  }
  for (const char* id :
       {"vba_declare_not_ptrsafe", "vba_win32_api", "vba_office_automation", "vba_sendkeys", "vba_hardcoded_path",
        "vba_dao_recordset", "vba_docmd_runsql", "query_domain_aggregate", "query_access_function",
        "query_user_function", "query_crosstab", "query_passthrough", "query_parameter_prompt", "link_absolute_path",
        "link_odbc_dsn", "column_multivalued", "column_attachment", "column_hyperlink", "table_no_primary_key",
        "name_reserved_or_special"})
    EXPECT_NE(find_rule(id), nullptr) << id;
}

TEST(MigrationVbaLines, CommentsContinuationsAndLiterals) {
  std::vector<VbaLine> lines;
  walk_vba("' Declare Function x Lib \"k\"\r\n"
           "Rem CreateObject(\"Outlook.Application\")\r\n"
           "x = \"it's \"\"here\"\"\" ' SendKeys\r\n"
           "s = \"SELECT * \" & _\r\n"
           "    \"FROM t\"\r\n"
           "a = 1: Rem DoCmd.RunSQL\n",
           [&](const VbaLine& l) { lines.push_back(l); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 3u);
  EXPECT_EQ(lines[0].code, "x = \"\" ");
  EXPECT_EQ(lines[0].literals, std::vector<std::string>{"it's \"here\""});
  EXPECT_EQ(lines[1].number, 4u);
  EXPECT_EQ(lines[1].literals, (std::vector<std::string>{"SELECT * ", "FROM t"}));
  EXPECT_EQ(lines[2].code, "a = 1:");
  EXPECT_EQ(vba_words("Set rs = CurrentDb().OpenRecordset(\"\")"),
            (std::vector<std::string>{"set", "rs", "currentdb", ".openrecordset"}));
}

TEST(MigrationVba, TableOfCases) {
  const Case cases[] = {
      // Declare, with and without PtrSafe; in a comment it does not count.
      {"Private Declare Function GetTickCount Lib \"kernel32\" () As Long",
       {"vba_declare_not_ptrsafe", "vba_win32_api"}},
      {"Public Declare PtrSafe Function GetTickCount Lib \"kernel32\" () As LongPtr", {"vba_win32_api"}},
      {"Declare Sub Sleep Lib \"kernel32\" _\r\n   (ByVal ms As Long)", {"vba_declare_not_ptrsafe", "vba_win32_api"}},
      {"' Private Declare Function GetTickCount Lib \"kernel32\" () As Long", {}},
      {"Dim Declared As Long", {}},
      // Office automation, late and early bound; another progid does not count.
      {"Set o = CreateObject(\"Outlook.Application\")", {"vba_office_automation"}},
      {"Set x = GetObject(, \"Excel.Application\")", {"vba_office_automation"}},
      {"Set w = New Word.Application", {"vba_office_automation"}},
      {"Set d = CreateObject(\"Scripting.Dictionary\")", {}},
      {"MsgBox \"CreateObject(Outlook.Application)\"", {}},
      {"SendKeys \"{F9}\", True", {"vba_sendkeys"}},
      {"MsgBox \"press SendKeys\"", {}},
      // Paths in literals, drive letters and UNC; a time or a URL is not one.
      {"f = \"C:\\Data\\export.csv\"", {"vba_hardcoded_path"}},
      {"f = \"\\\\srv\\share\\in.xls\"", {"vba_hardcoded_path"}},
      {"t = \"12:30\" : u = \"http://x/y\"", {}},
      {"' f = \"C:\\old\"", {}},
      // DAO, RunSQL, Execute, built SQL.
      {"Set rs = CurrentDb.OpenRecordset(\"Clients\")", {"vba_dao_recordset"}},
      {"Set rs = Me.RecordsetClone", {"vba_dao_recordset"}},
      {"Dim rs As DAO.Recordset", {}},
      {"DoCmd.RunSQL \"DELETE FROM t\"", {"vba_docmd_runsql"}},
      {"CurrentDb.Execute \"UPDATE t SET a = \" & n, dbFailOnError", {"vba_db_execute", "vba_sql_concatenation"}},
      {"s = \"SELECT * FROM t WHERE id = \" & id", {"vba_sql_concatenation"}},
      {"s = \"Selection: \" & id", {}},
      {"If MsgBox(\"Delete customer \" & Me.Company & \" ?\", vbYesNo) = vbYes Then", {}},
      {"s = \"SELECT a, \" & _\r\n  \"b FROM t\"", {"vba_sql_concatenation"}},
      {"n = DLookup(\"x\", \"t\")", {"vba_domain_aggregate"}},
      {"n = MyDLookup(1)", {}},
      {"DoCmd.TransferSpreadsheet acImport, , \"t\", f", {"vba_docmd_transfer"}},
      {"DoCmd.SendObject acSendReport, \"R\"", {"vba_sendobject"}},
      {"x = Shell(\"notepad.exe\")", {"vba_shell"}},
      {"Open f For Output As #1", {"vba_file_io"}},
      {"Kill f", {"vba_file_io"}},
      // A declaration names ADO without using it; creating the object does.
      {"Dim cn As New ADODB.Connection", {}},
      {"Private rs As ADODB.Recordset", {}},
      {"Set cn = New ADODB.Connection", {"vba_adodb"}},
      {"Set rs = CreateObject(\"ADODB.Recordset\")", {"vba_adodb"}},
      // Reading a link or a record source is not managing it.
      {"strConnect = tdef.Connect", {}},
      {"If tdf.Connect = \"\" Then Exit Sub", {}},
      {"If Len(tdf.Connect) > 0 Then tdf.Connect = \";DATABASE=\" & p", {"vba_tabledef_relink"}},
      {".Connect = strNew: .RefreshLink", {"vba_tabledef_relink"}},
      {"x = Dir(strFolder & \"*.xls\")", {"vba_file_io"}},
      {"Do While Len(Dir$(f)) > 0", {"vba_file_io"}},
      {"x = Me.Dir(1)", {}},
      {"strSQL = \"DELETE FROM tblTemp WHERE Id = 1\"", {"vba_action_sql"}},
      {"s = \"SELECT * INTO tblCopy FROM tblOrders\"", {"vba_action_sql"}},
      {"s = \"SELECT * FROM tblOrders WHERE a = 1\"", {}},
      // Definitions held in a string change the structure: action SQL too;
      // a message naming the words is not.
      {"strSQL = \"DROP TABLE tblTemp\"", {"vba_action_sql"}},
      {"strSQL = \"DROP TABLE [\" & strName & \"];\"", {"vba_action_sql"}},
      {"s = \"CREATE TABLE tblLog (Id COUNTER, Msg TEXT(50))\"", {"vba_action_sql"}},
      {"s = \"CREATE UNIQUE INDEX ixCode ON tblItems (Code)\"", {"vba_action_sql"}},
      {"s = \"ALTER TABLE tblItems ADD COLUMN Note MEMO\"", {"vba_action_sql"}},
      {"s = \"DROP INDEX ixCode ON tblItems\"", {"vba_action_sql"}},
      {"MsgBox \"Drop table first, then retry\"", {}},
      {"MsgBox \"Create table before importing\"", {}},
      {"MsgBox \"Alter table settings in the options form\"", {}},
      {"DoCmd.RunSQL \"UPDATE t SET a = 1\"", {"vba_docmd_runsql"}},
      {"DoCmd.OpenForm \"frmX\", acDesign", {"vba_design_automation"}},
      {"DoCmd.OpenForm \"frmX\", acNormal", {}},
      {"Set ctl = CreateControl(frm.Name, acTextBox)", {"vba_design_automation"}},
      {"ch = DDEInitiate(\"Excel\", \"Sheet1\")", {"vba_dde"}},
      {"tdf.Connect = \";DATABASE=\" & p: tdf.RefreshLink", {"vba_tabledef_relink"}},
      {"On Error Resume Next", {"vba_on_error_resume_next"}},
      {"DoCmd.SetWarnings False", {"vba_access_ui_calls"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(match_vba(c.text).hits), c.expected) << c.text;
}

// Declares for two compilers: the #Else side of #If VBA7 / #If Win64 is
// what Office before VBA7 compiles, right when the first side has PtrSafe.
TEST(MigrationVba, DeclaresInConditionalCompilation) {
  struct DCase {
    const char* code;
    size_t not_ptrsafe, api;
  };
  const DCase cases[] = {
      {"#If VBA7 Then\r\n"
       "  Private Declare PtrSafe Function GetTickCount Lib \"kernel32\" () As LongPtr\r\n"
       "#Else\r\n"
       "  Private Declare Function GetTickCount Lib \"kernel32\" () As Long\r\n"
       "#End If\r\n",
       0, 1},
      {"#If Win64 Then\r\n  Declare PtrSafe Sub Sleep Lib \"kernel32\" (ByVal ms As LongLong)\r\n"
       "#ElseIf VBA7 Then\r\n  Declare PtrSafe Sub Sleep Lib \"kernel32\" (ByVal ms As Long)\r\n"
       "#Else\r\n  Declare Sub Sleep Lib \"kernel32\" (ByVal ms As Long)\r\n#End If\r\n",
       0, 1},
      // Another condition: both declarations are compiled somewhere without PtrSafe.
      {"#If DEBUG_MODE Then\r\n  Declare Sub A Lib \"k\" ()\r\n#Else\r\n  Declare Sub B Lib \"k\" ()\r\n#End If\r\n",
       2, 2},
      // A VBA7 branch without PtrSafe: 64-bit Office still fails.
      {"#If VBA7 Then\r\n  Declare Sub A Lib \"k\" ()\r\n#Else\r\n  Declare Sub A Lib \"k\" ()\r\n#End If\r\n"
       "Declare Sub C Lib \"k\" ()\r\n",
       3, 3},
  };
  for (const auto& c : cases) {
    const auto hits = match_vba(c.code).hits;
    auto count = [&](const char* rule) {
      return size_t(std::count_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.rule_id == rule; }));
    };
    EXPECT_EQ(count("vba_declare_not_ptrsafe"), c.not_ptrsafe) << c.code;
    EXPECT_EQ(count("vba_win32_api"), c.api) << c.code;
  }
}

// RecordSource and RowSource count where code assigns them, not where it reads them.
TEST(MigrationVba, RecordSourceReadIsNotBuilt) {
  const auto a = match_vba(
      "strSQL = frm.RecordSource\r\n"
      "If Me.RecordSource = \"\" Then Exit Sub\r\n"
      "Debug.Print Me.lst.RowSource\r\n"
      "If bNew Then Me.RecordSource = strSQL\r\n");
  ASSERT_EQ(a.record_source_hits.size(), 1u);
  EXPECT_NE(a.record_source_hits[0].evidence.find("If bNew"), std::string::npos);
}

TEST(MigrationVba, RecordSourceBuiltInCodeAndProcedures) {
  const auto a = match_vba(
      "Private Sub Form_Load()\r\n"
      "  Me.RecordSource = \"SELECT * FROM t WHERE a = \" & x\r\n"
      "  Me.RecordSource = \"qryClients\"\r\n"
      "  Me.lstPrinters.RowSource = strPrinterList\r\n"
      "  If a Then\r\n    b = 1\r\n  ElseIf c And d Then\r\n  End If\r\n"
      "  Select Case z\r\n    Case 1\r\n    Case Else\r\n  End Select\r\n"
      "End Sub\r\n"
      "Public Function Taux(x)\r\n  For i = 1 To 3: Next\r\nEnd Function\r\n");
  ASSERT_EQ(a.record_source_hits.size(), 1u);
  EXPECT_NE(a.record_source_hits[0].evidence.find("SELECT * FROM t"), std::string::npos);
  ASSERT_EQ(a.procedures.size(), 2u);
  EXPECT_EQ(a.procedures[0].complexity, 1 + 1 + 1 + 1 + 1);  // If, ElseIf, And, Case 1
  EXPECT_FALSE(a.procedures[0].is_public);
  EXPECT_EQ(a.procedures[1].name, "taux");
  EXPECT_TRUE(a.procedures[1].is_function && a.procedures[1].is_public);
  EXPECT_EQ(a.procedures[1].complexity, 2);
}

TEST(MigrationQuery, TableOfCases) {
  const std::unordered_set<std::string> fns = {"calculetaux"};
  struct QCase {
    const char* sql;
    const char* target;
    std::set<std::string> expected;
  };
  const QCase cases[] = {
      {"SELECT DLookup(\"Nom\", \"Clients\", \"ID=1\") AS n FROM t", "sqlserver", {"query_domain_aggregate"}},
      {"SELECT \"DLookup(x)\" AS n, [DSum] FROM t", "sqlserver", {}},
      {"SELECT Nz(a, 0), Format(d, \"yyyy\") FROM t", "postgresql", {"query_access_function"}},
      {"SELECT IIf(a > 1, 1, 0) FROM t", "sqlserver", {}},
      {"SELECT IIf(a > 1, 1, 0) FROM t", "postgresql", {"query_access_function"}},
      {"SELECT * FROM t WHERE IsNull(a)", "sqlserver", {"query_access_function"}},
      {"SELECT * FROM t WHERE a IS NULL", "sqlserver", {}},
      {"SELECT Now() FROM t", "sqlserver", {"query_access_function"}},
      {"SELECT Now() FROM t", "postgresql", {}},
      {"SELECT CalculeTaux(a) FROM t", "sqlserver", {"query_user_function"}},
      {"SELECT t.CalculeTaux(a) FROM t", "sqlserver", {}},
      {"TRANSFORM Count(x) AS c SELECT a FROM t GROUP BY a PIVOT b", "sqlserver", {"query_crosstab"}},
      {"SELECT a FROM t WHERE b = 'TRANSFORM PIVOT'", "sqlserver", {}},
      {"EXEC dbo.usp_Clients @id = 1", "sqlserver", {"query_passthrough"}},
      {"SELECT * FROM t WHERE d = [Forms]![Saisie]![txtDate]", "sqlserver", {"query_parameter_prompt"}},
      {"PARAMETERS [Date debut] DateTime; SELECT * FROM t", "sqlserver", {"query_parameter_prompt"}},
      {"SELECT * FROM t WHERE f = 'Forms!F!C'", "sqlserver", {}},
      {"ALTER TABLE Table4 DROP COLUMN col5;", "sqlserver", {"query_ddl"}},
      {"SELECT a INTO Tmp FROM t", "sqlserver", {"query_make_table"}},
      {"INSERT INTO t2 SELECT a FROM t", "sqlserver", {}},
      {"SELECT a FROM t WHERE n LIKE \"A*\"", "sqlserver", {"query_like_wildcards"}},
      {"SELECT a FROM t WHERE n LIKE \"A%\"", "sqlserver", {}},
      {"SELECT a FROM t WHERE d > #01/31/2020#", "sqlserver", {"query_date_literal"}},
      {"SELECT DISTINCTROW a FROM t", "sqlserver", {"query_distinctrow"}},
      {"SELECT First(a), Last(b) FROM t", "sqlserver", {"query_first_last"}},
      {"SELECT a & b FROM t", "sqlserver", {"query_ampersand_concat"}},
      {"SELECT a FROM t WHERE n = 'x'", "postgresql", {"query_case_sensitive_compare"}},
      {"SELECT a FROM t WHERE n = 'x'", "sqlserver", {}},
      // An assignment is not a comparison.
      {"UPDATE t SET n = 'x' WHERE id = 1", "postgresql", {}},
      {"SELECT a FROM t WHERE n NOT LIKE 'A?'", "sqlserver", {"query_like_wildcards"}},
      {"SELECT a FROM t WHERE b = Forms!F!C & 'x'", "sqlserver", {"query_parameter_prompt", "query_ampersand_concat"}},
      // A fragment assembled in code does not parse; its calls are still seen.
      {"SELECT DLookup(\"a\", \"t\") FROM t WHERE id = ", "sqlserver", {"query_domain_aggregate"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(match_query(c.sql, c.target, fns)), c.expected) << c.sql;
  // One issue per rule and query; the evidence is an extract of the statement.
  auto hits = match_query("SELECT DSum(\"a\",\"t\") + DCount(\"*\",\"t\") FROM x", "sqlserver", fns);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].evidence.find("DSum"), std::string::npos);
  EXPECT_LE(hits[0].evidence.size(), 200u);
}

TEST(MigrationSchema, TablesColumnsLinksAndNames) {
  TableInfo local{"Clients", "local", "", "", "", 10, true, {}};
  EXPECT_EQ(ids(match_table(local, "sqlserver")), std::set<std::string>{});
  TableInfo nokey = local;
  nokey.has_unique_index = false;
  nokey.row_count = 2000000;
  EXPECT_EQ(ids(match_table(nokey, "sqlserver")), (std::set<std::string>{"table_no_primary_key", "data_large_table"}));

  struct LCase {
    TableInfo table;
    std::set<std::string> expected;
  };
  const LCase links[] = {
      {{"T2", "linked_accdb", "Access", ";DATABASE=Z:\\jackcess_test\\linkeeTest.accdb", "Z:\\jackcess_test\\linkeeTest.accdb", {}, false, {}},
       {"link_absolute_path", "link_access_backend"}},
      {{"T3", "linked_accdb", "Access", ";DATABASE=\\\\srv\\data\\b.mdb", "\\\\srv\\data\\b.mdb", {}, false, {}},
       {"link_absolute_path", "link_access_backend"}},
      {{"T4", "linked_accdb", "Access", ";DATABASE=back.mdb", "back.mdb", {}, false, {}}, {"link_access_backend"}},
      {{"O1", "linked_odbc", "ODBC", "ODBC;DSN=Compta;UID=sa;PWD=***", "", {}, false, {}},
       {"link_odbc_dsn", "link_stored_password"}},
      {{"O2", "linked_odbc", "ODBC", "ODBC;DRIVER=SQL Server;SERVER=s;Trusted_Connection=Yes", "", {}, false, {}}, {}},
      {{"X1", "linked_other", "Excel", "Excel 12.0;DATABASE=C:\\in\\a.xlsx", "C:\\in\\a.xlsx", {}, false, {}},
       {"link_absolute_path", "link_office_file"}},
  };
  for (const auto& c : links) EXPECT_EQ(ids(match_table(c.table, "sqlserver")), c.expected) << c.table.name;

  struct CCase {
    ColumnInfo column;
    const char* target;
    std::set<std::string> expected;
  };
  const CCase columns[] = {
      {{"Photos", "DAO_101"}, "sqlserver", {"column_attachment"}},
      {{"Tags", "DAO_109"}, "sqlserver", {"column_multivalued"}},
      {{"Site", "HYPERLINK"}, "sqlserver", {"column_hyperlink"}},
      {{"Doc", "LONGBINARY"}, "sqlserver", {"column_ole_object"}},
      {{"Notes", "MEMO"}, "sqlserver", {"column_memo"}},
      {{"Actif", "BOOLEAN"}, "postgresql", {"column_yesno_minus_one"}},
      {{"Actif", "BOOLEAN"}, "sqlserver", {}},
      {{"Date de début", "DATETIME"}, "sqlserver", {"name_reserved_or_special"}},
      {{"User", "TEXT"}, "sqlserver", {"name_reserved_or_special"}},
      {{"Limit", "TEXT"}, "sqlserver", {}},
      {{"Limit", "TEXT"}, "postgresql", {"name_reserved_or_special"}},
      {{"UserName", "TEXT"}, "sqlserver", {}},
      {{"Option", "TEXT"}, "sqlserver", {"name_reserved_or_special"}},
      {{"Precision", "DOUBLE"}, "sqlserver", {"name_reserved_or_special"}},
      {{"Clustered", "BOOLEAN"}, "sqlserver", {"name_reserved_or_special"}},
      // Column properties the scan keeps: the DAO type of a hyperlink is MEMO.
      {{"Site", "MEMO", true}, "sqlserver", {"column_hyperlink", "column_memo"}},
      {{"Notes", "MEMO", false, true}, "sqlserver", {"column_rich_text", "column_memo"}},
      {{"Total", "DOUBLE", false, false, false, "[Qty]*[Price]"}, "sqlserver", {"column_calculated"}},
      {{"Suivi", "MEMO", false, false, true}, "sqlserver", {"column_version_history", "column_memo"}},
      // The hidden history of an append-only memo is not an attachment.
      {{"VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880", "DAO_101"}, "sqlserver", {"column_version_history"}},
  };
  for (const auto& c : columns) EXPECT_EQ(ids(match_column(c.column, c.target)), c.expected) << c.column.name;
  // With its hidden history column in the table, the memo itself counts no second time.
  EXPECT_EQ(ids(match_column({"Suivi", "MEMO", false, false, true}, "sqlserver", true)),
            std::set<std::string>{"column_memo"});
  EXPECT_EQ(ids(match_name(std::string(70, 'a'), "postgresql")), std::set<std::string>{"name_too_long"});
}

TEST(MigrationForms, ControlsSubformsAndMacros) {
  FormInfo f{"Commandes", "SELECT * FROM Commandes WHERE a = 1",
             {{"Cal", 119, ""}, {"Photo", 108, "Photo"}, {"Total", 109, "=DSum(\"m\",\"l\")"}, {"Nom", 109, "Nom"}}};
  EXPECT_EQ(ids(match_form(f)), (std::set<std::string>{"form_sql_record_source", "form_activex_control",
                                                       "form_object_frame", "form_domain_aggregate_control"}));
  EXPECT_TRUE(match_form(FormInfo{"Clients", "Clients", {{"Nom", 109, "Nom"}}}).empty());

  // A > B > C > D: A has three levels of sub-forms; cycles end.
  std::vector<FormInfo> forms = {{"A", "", {{"B", 112, ""}}},
                                 {"B", "", {{"C", 112, ""}}},
                                 {"C", "", {{"d", 112, ""}}},
                                 {"D", "", {}},
                                 {"E", "", {{"F", 112, ""}}},
                                 {"F", "", {{"E", 112, ""}}}};
  auto d = subform_depths(forms);
  EXPECT_EQ(d["A"], 3);
  EXPECT_EQ(d["B"], 2);
  EXPECT_EQ(d["D"], 0);
  EXPECT_LE(d["E"], 2);

  const char* macro =
      "Version =196611\r\nBegin\r\n    Action =\"RunSQL\"\r\n    Argument =\"DELETE FROM t\"\r\n"
      "    Comment =\"Action =SendKeys\"\r\nEnd\r\nBegin\r\n    Action =\"TransferText\"\r\nEnd\r\n";
  EXPECT_EQ(ids(match_macro("AutoExec", macro)),
            (std::set<std::string>{"macro_to_rewrite", "macro_autoexec", "macro_runsql", "macro_transfer"}));
  EXPECT_EQ(ids(match_macro("AutoKeys", "Version =196611\r\n")),
            (std::set<std::string>{"macro_to_rewrite", "macro_autokeys"}));
}
