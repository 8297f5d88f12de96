// Access 97 files, whose forms, reports, macros and modules are kept in
// rows of MSysObjects and MSysModules2: the values read from the two real
// applications of the fixtures, the byte formats of those rows built by
// hand, and damaged objects that fail alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tarnwick/parsing/access/storage_automation.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/form_design_jet3.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "tarnwick/parsing/mdb/storage_jet3.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "tarnwick/parsing/mdb/vba_project.hpp"
#include "vba_test_util.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::mdb;
using namespace vba_test;
using tarnwick::access::StorageObjects;
using ::testing::HasSubstr;

namespace {

StorageNode load_wild(const std::string& file) {
  const Database db((fs::path(TARNWICK_FIXTURES) / "wild" / file).string());
  return read_access_storage(db);
}

const StorageNode& nwind97() {
  static const StorageNode root = load_wild("Nwind97.mdb");
  return root;
}
const StorageNode& afr97() {
  static const StorageNode root = load_wild("afr97.mdb");
  return root;
}

StorageEntry entry(const StorageNode& root, const char* container, const std::string& name) {
  for (const StorageEntry& e : storage_container_entries(root, container))
    if (e.name == name) return e;
  throw std::runtime_error(std::string(container) + " sans " + name);
}

StorageNode* child(StorageNode& node, const std::string& name) {
  for (auto& c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

// ---- the real applications ----

struct ControlCase {
  const char* name;
  int type;
  const char* source;
  const char* source_object;
};

struct DesignCase {
  const StorageNode& (*root)();
  const char* container;
  const char* name;
  const char* where;  // where the file keeps this design
  const char* record_source;
  const char* caption;
  size_t controls;
  std::vector<ControlCase> some;  // the first one is the first in design order
};

TEST(Access97, FormsAndReportsGiveRecordSourceAndControls) {
  const DesignCase cases[] = {
      {nwind97, "Forms", "Orders", "MSysModules2", "Orders Qry", "Orders", 43,
       {{"OrderID", 109, "OrderID", ""},
        {"OrderID Label", 100, "", ""},
        {"CustomerID", 111, "CustomerID", ""},
        {"ShipVia", 107, "ShipVia", ""},
        {"Orders Subform", 112, "", "Form.Orders Subform"},
        {"Subtotal", 109, "=[Orders Subform].[Form]![OrderSubtotal]", ""},
        {"PrintInvoice", 104, "", ""}}},
      {nwind97, "Forms", "Categories", "MSysObjects", "Categories", "Categories", 7,
       {{"CategoryName", 109, "CategoryName", ""},
        {"Picture", 108, "Picture", ""},
        {"Product List", 112, "", "Form.Product List"}}},
      {nwind97, "Forms", "Employees", "MSysModules2", "Employees", "Employees", 37,
       {{"EmployeeName", 109, "=[FirstName] & \" \" & [LastName]", ""}, {"TabCtl0", 123, "", ""}}},
      {nwind97, "Reports", "Invoice", "MSysObjects", "Invoices", "Invoice", 62,
       {{"InvoiceLabel", 100, "", ""}, {"DatePrinted", 109, "=Format(Date(),\"Medium Date\")", ""}}},
      {nwind97, "Reports", "Sales by Category", "MSysObjects", "Sales by Category", "", 11,
       {{"TitleLabel", 100, "", ""}, {"Sales by Category Subreport", 112, "", "Report.Sales by Category Subreport"}}},
      {nwind97, "Reports", "Employee Sales by Country", "MSysModules2", "Employee Sales by Country",
       "Employee Sales by Country", 39,
       {{"ReportTitle", 100, "", ""}, {"Country", 109, "Country", ""}}},
      {afr97, "Forms", "frmMain", "MSysModules2", "USysAppData", "Instructions", 10,
       {{"txtInfo", 109, "intstructions", ""}, {"cmdIncrease", 104, "", ""}}},
      {afr97, "Forms", "frmAbout", "MSysObjects (picture of 16920 bytes)", "", "About", 10,
       {{"Label1", 100, "", ""}, {"cmdClose", 104, "", ""}, {"ImgLogo", 103, "", ""}}},
  };
  for (const DesignCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.where);
    const FormDesign d = read_form_design(c.root(), c.container, entry(c.root(), c.container, c.name));
    EXPECT_EQ(d.kind, std::string(c.container) == "Forms" ? DESIGN_FORM : DESIGN_REPORT);
    EXPECT_EQ(d.record_source, c.record_source);
    EXPECT_EQ(d.caption, c.caption);
    ASSERT_EQ(d.controls.size(), c.controls);
    EXPECT_EQ(d.controls[0].name, c.some[0].name);
    for (const ControlCase& want : c.some) {
      auto it = std::find_if(d.controls.begin(), d.controls.end(), [&](auto& x) { return x.name == want.name; });
      ASSERT_NE(it, d.controls.end()) << want.name;
      EXPECT_EQ(it->type, want.type) << want.name;
      EXPECT_EQ(it->source, want.source) << want.name;
      EXPECT_EQ(it->source_object, want.source_object) << want.name;
    }
  }
}

TEST(Access97, MacrosGiveTheirActionsInTheTextForm) {
  std::map<std::string, std::string> texts;
  for (const auto& m : storage_container_entries(nwind97(), "Scripts")) texts[m.name] = read_macro_text(nwind97(), m);
  ASSERT_EQ(texts.size(), 7u);
  // The same macro as in the Access 2007 Northwind, to the byte.
  EXPECT_EQ(texts.at("Sample Autokeys"),
            "Version =196611\r\nColumnsShown =1\r\n"
            "Begin\r\n    Comment =\"Runs automatically when you open the database; assigns keys.\"\r\nEnd\r\n"
            "Begin\r\n    MacroName =\"^p\"\r\n    Action =\"RunMacro\"\r\n    Argument =\"Customer Phone List.Print\"\r\n"
            "    Argument =\"\"\r\n    Argument =\"\"\r\n"
            "    Comment =\"Run the Customer Phone List.Print macro when Ctrl+P is pressed.\"\r\nEnd\r\n");
  // Rows after a header with its four extra bytes (u16 4 at 0x20).
  EXPECT_THAT(texts.at("Customers"),
              HasSubstr("ColumnsShown =3\r\nBegin\r\n    Comment =\"Attached to the Customers form.\"\r\nEnd\r\n"));
  EXPECT_THAT(texts.at("Customers"),
              HasSubstr("    MacroName =\"ValidateID\"\r\n"
                        "    Condition =\"DLookUp(\\\"[CustomerID]\\\",\\\"[Customers]\\\",\\\"[CustomerID] = Form.[CustomerID] \\\") Is Not Null\"\r\n"
                        "    Action =\"MsgBox\"\r\n"
                        "    Argument =\"The Customer ID you entered already exists. Enter a unique ID.\"\r\n"
                        "    Argument =\"-1\"\r\n    Argument =\"4\"\r\n    Argument =\"Duplicate Customer ID\"\r\n"));
  EXPECT_THAT(texts.at("Suppliers"), HasSubstr("    Action =\"Close\"\r\n    Argument =\"2\"\r\n    Argument =\"Product List\"\r\n"
                                               "    Argument =\"2\"\r\n    Comment =\"Close Product List form.\"\r\n"));
  // Windows-1252 bytes of the file (C0 C1 C2 C3 C4) as UTF-8.
  EXPECT_THAT(texts.at("Customer Phone List"),
              HasSubstr("    Argument =\"[CompanyName] Like \\\"[A\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84]*\\\"\"\r\n"));
}

TEST(Access97, ModulesGiveTheirCodeAsTheEditorShowsIt) {
  const VbaProject n = read_vba_project(nwind97());
  EXPECT_EQ(n.name, "Northwind");
  EXPECT_EQ(n.code_page, 1252u);
  auto find = [](const VbaProject& p, const std::string& name) -> const VbaComponent& {
    for (const auto& c : p.components)
      if (c.name == name) return c;
    throw std::runtime_error(name);
  };
  const VbaComponent& u = find(n, "Utility Functions");
  EXPECT_EQ(u.type, VBA_STANDARD);
  ASSERT_EQ(u.lines.size(), 19u);
  EXPECT_EQ(u.lines[0], "Option Compare Database");
  EXPECT_EQ(u.lines[3], "Function IsLoaded(ByVal strFormName As String) As Boolean");
  EXPECT_EQ(u.lines[4], " ' Returns True if the specified form is open in Form view or Datasheet view.");
  EXPECT_EQ(u.lines[9], "    If SysCmd(acSysCmdGetObjectState, acForm, strFormName) <> conObjStateClosed Then");
  EXPECT_EQ(u.lines[15], "End Function");
  EXPECT_EQ(find(n, "Form_Orders").type, VBA_DOCUMENT);
  EXPECT_EQ(find(n, "Report_Sales by Year").type, VBA_DOCUMENT);
  EXPECT_EQ(find(n, "Form_Orders").lines[4], "Private Sub CustomerID_AfterUpdate()");

  const VbaProject a = read_vba_project(afr97());
  EXPECT_EQ(a.name, "Project2");
  const VbaComponent& g = find(a, "modGlobals");
  ASSERT_EQ(g.lines.size(), 63u);
  EXPECT_EQ(g.lines[1], "' Module    : modGlobals");
  EXPECT_EQ(g.lines[6], "Option Compare Database");
  EXPECT_EQ(g.lines[9], "Public Const APP_TITLE As String = \"Access Form Resizer\"     'The application title.");
  // Six chunks of compressed source.
  const VbaComponent& r = find(a, "modResizeForm");
  ASSERT_EQ(r.lines.size(), 491u);
  EXPECT_EQ(r.lines[200], "' Author    : Jamie Czernik");
  EXPECT_EQ(r.lines[486], "    Access.DoCmd.Save");
  EXPECT_EQ(r.lines[488], "End Sub");
  // Only its hidden Attribute lines and blank lines: the editor shows the blanks.
  EXPECT_EQ(find(a, "Form_subForm").lines, std::vector<std::string>(4, ""));
}

// afr97 also holds a MSysAccessObjects table; it is not a compound file.
TEST(Access97, AutomationMembersOverTheFile) {
  struct Case {
    const char* file;
    long long forms, reports, macros, components;
    const char* form;
    const char* record_source;
  };
  const Case cases[] = {{"Nwind97.mdb", 21, 13, 7, 15, "Customer Orders", "Customers"},
                        {"afr97.mdb", 6, 0, 0, 9, "frmTerms", "USysAppData"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file;
    StorageObjects objects([file] { return load_wild(file); });
    auto project = objects.current_project();
    EXPECT_EQ(project->AllForms()->Count(), c.forms);
    EXPECT_EQ(project->AllReports()->Count(), c.reports);
    EXPECT_EQ(project->AllMacros()->Count(), c.macros);
    EXPECT_EQ(objects.vbe()->ActiveVBProject()->VBComponents()->Count(), c.components);
    objects.docmd()->OpenForm(c.form, access::AC_DESIGN);
    EXPECT_EQ(objects.form(c.form)->RecordSource(), c.record_source);
  }
  // Event properties and row sources as Properties(name) gives them; a
  // property the object has not set, or has not, gives nothing.
  StorageObjects objects([] { return load_wild("Nwind97.mdb"); });
  objects.docmd()->OpenForm("Startup", access::AC_DESIGN);
  auto startup = objects.form("Startup");
  EXPECT_EQ(startup->PropertyIfAny("OnOpen"), "=OpenStartup()");
  EXPECT_EQ(startup->PropertyIfAny("OnCurrent"), std::nullopt);
  objects.docmd()->OpenForm("Orders", access::AC_DESIGN);
  auto controls = objects.form("Orders")->Controls();
  std::map<std::string, std::shared_ptr<access::Control>> by_name;
  for (long long i = 0; i < controls->Count(); ++i) by_name[controls->Item(i)->Name()] = controls->Item(i);
  EXPECT_EQ(by_name.at("CustomerID")->PropertyIfAny("RowSourceType"), "Table/Query");
  EXPECT_EQ(by_name.at("CustomerID")->PropertyIfAny("AfterUpdate"), "[Event Procedure]");
  EXPECT_EQ(by_name.at("PrintInvoice")->PropertyIfAny("RowSource"), std::nullopt);  // a button has none
  EXPECT_EQ(by_name.at("PrintInvoice")->PropertyIfAny("OnClick"), "[Event Procedure]");
  objects.docmd()->OpenReport("Sales by Year", access::AC_DESIGN);
  auto report = objects.report("Sales by Year");
  std::vector<std::string> sections;
  for (long long i = 0; i <= access::MAX_SECTION_INDEX; ++i) {
    try {
      auto s = report->Section(i);
      sections.push_back(s->Name() + " " + s->PropertyIfAny("OnFormat").value_or("-"));
    } catch (const access::AutomationError&) {
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"ReportHeader [Event Procedure]", "PageHeader [Event Procedure]",
                                                "GroupHeader0 [Event Procedure]", "Detail [Event Procedure]",
                                                "GroupFooter1 [Event Procedure]"}));
}

// ---- damaged objects ----

TEST(Access97, DamagedObjectsFailOneByOne) {
  StorageNode root = nwind97();
  auto blob_of = [&](const char* container, const std::string& name) -> StorageNode* {
    StorageNode* s = child(*child(root, container), entry(root, container, name).storage);
    return s ? child(*s, "Blob") : nullptr;
  };
  blob_of("Forms", "Orders")->data.resize(1000);                    // design cut short
  child(*child(root, "Forms"), entry(root, "Forms", "Customers").storage)->children.clear();  // no design at all
  blob_of("Scripts", "Customers")->data.resize(100);                // macro rows cut short
  StorageNode* modules = child(*child(*child(root, "VBA"), "VBAProject"), "Jet3Modules");
  std::erase_if(modules->children, [](auto& m) { return m.name == "Startup"; });

  StorageObjects objects([root] { return root; });
  EXPECT_THROW(objects.docmd()->OpenForm("Orders", access::AC_DESIGN), StorageFormatError);
  try {
    objects.docmd()->OpenForm("Customers", access::AC_DESIGN);
    ADD_FAILURE() << "a form without design opened";
  } catch (const StorageFormatError& e) {
    EXPECT_STREQ(e.what(), "conception introuvable pour Customers");
  }
  EXPECT_NO_THROW(objects.docmd()->OpenForm("Categories", access::AC_DESIGN));
  EXPECT_NO_THROW(objects.docmd()->OpenReport("Invoice", access::AC_DESIGN));
  const fs::path out = fs::temp_directory_path() / "tw_access97_macro.txt";
  EXPECT_THROW(objects.save_macro_as_text("Customers", out.string()), StorageFormatError);
  EXPECT_NO_THROW(objects.save_macro_as_text("Suppliers", out.string()));
  fs::remove(out);

  auto comps = objects.vbe()->ActiveVBProject()->VBComponents();
  int failed = 0;
  for (long long i = 0; i < comps->Count(); ++i) {
    auto c = comps->Item(i);
    if (c->Name() != "Startup") {
      EXPECT_NO_THROW(c->CodeModule()) << c->Name();
      continue;
    }
    ++failed;
    try {
      c->CodeModule();
      ADD_FAILURE() << "a module without its row was read";
    } catch (const StorageFormatError& e) {
      EXPECT_STREQ(e.what(), "module illisible ou absent de MSysModules2 : Startup");
    }
  }
  EXPECT_EQ(failed, 1);

  // A project row whose streams cannot be read fails the project.
  StorageNode no_dir = nwind97();
  child(*child(*child(no_dir, "VBA"), "VBAProject"), "VBA")->children.clear();
  EXPECT_THROW(read_vba_project(no_dir), StorageFormatError);
}

// ---- the byte formats ----

std::string sized(unsigned id, std::string_view value) {
  std::string out(1, static_cast<char>(id));
  if (value.size() < 0xFF) out.push_back(static_cast<char>(value.size()));
  else if (value.size() < 0xFFFF) out += "\xFF" + le(static_cast<uint32_t>(value.size()), 2);
  else out += "\xFF\xFF\xFF" + le(static_cast<uint32_t>(value.size()), 4);
  return out + std::string(value);
}
const std::string MAGIC97("\x11\x00\x11\x00\x00\x00\x00\x00", 8);
const std::string END97 = "\xFD";

// A form with values of every size class before its record source and
// caption, a template, and a detail section holding a bound text box with
// its attached label (in code page bytes), a subform and a picture whose
// size needs the u16 and u32 forms of the length.
std::string sample_form97() {
  return MAGIC97 + le(150, 2) + "\x05" + "\x30\x01" + "\x62" + le(10, 2) + "\x9c" + le(1000, 4) + sized(0xDC, "Clients") +
         sized(0xDD, "Fiche client") + "\xFF" + le(2, 2) +
         le(109, 2) + sized(0xDE, "Tahoma") + END97 +  // template, no name
         le(152, 2) + sized(0xDF, "Detail") + "\xFF" + le(4, 2) +
         le(109, 2) + sized(0xDC, "Pr\xE9nom") + sized(0xDD, "=[Pr\xE9nom] & \"!\"") + "\xFE" +
         le(100, 2) + sized(0xDC, "Pr\xE9nom_Label") + sized(0xDD, "Pr\xE9nom :") + END97 +
         le(112, 2) + sized(0xDC, "Commandes") + sized(0xDD, "Form.Commandes") + END97 +
         le(103, 2) + sized(0xDC, "Logo") + sized(0xDF, std::string(300, 'p')) + END97 +
         le(114, 2) + sized(0xDC, "Objet") + sized(0xDD, std::string(70000, 'o')) + END97;
}

TEST(Access97, DesignGrammarAndCodePage) {
  const FormDesign d = parse_form_design_jet3(sample_form97(), 1252);
  EXPECT_EQ(d.kind, DESIGN_FORM);
  EXPECT_EQ(d.record_source, "Clients");
  EXPECT_EQ(d.caption, "Fiche client");
  ASSERT_EQ(d.controls.size(), 5u);
  EXPECT_EQ(d.controls[0].name, "Pr\xC3\xA9nom");
  EXPECT_EQ(d.controls[0].source, "=[Pr\xC3\xA9nom] & \"!\"");
  EXPECT_EQ(d.controls[1].name, "Pr\xC3\xA9nom_Label");
  EXPECT_EQ(d.controls[1].source, "");  // a label's 0xDD is its caption
  EXPECT_EQ(d.controls[2].source, "");
  EXPECT_EQ(d.controls[2].source_object, "Form.Commandes");
  EXPECT_EQ(d.controls[3].name, "Logo");
  EXPECT_EQ(d.controls[4].source, "");  // an unbound object frame's 0xDD is its data
  // The same bytes in another code page.
  EXPECT_EQ(parse_form_design_jet3(sample_form97(), 1251).controls[0].name, "Pr\xD0\xB9nom");

  // In a tree from an Access 97 file, read through the tree's code page.
  StorageNode root;
  root.children.push_back({std::string(JET3_CODE_PAGE_STREAM), true, "1252", {}});
  StorageNode forms{"Forms", false, "", {}};
  forms.children.push_back({"0", false, "", {{"Blob", true, sample_form97(), {}}}});
  root.children.push_back(forms);
  EXPECT_EQ(read_form_design(root, "Forms", {"Clients", "0"}).controls[0].name, "Pr\xC3\xA9nom");
}

TEST(Access97, DamagedDesignsFail) {
  const std::string good = sample_form97();
  struct Case {
    const char* what;
    std::string blob;
  };
  std::string deep = MAGIC97;
  for (int i = 0; i < 80; ++i) deep += le(152, 2) + "\xFE";
  const Case cases[] = {
      {"empty", ""},
      {"Access 2000 header", std::string("\x14\x00\x14\x00\x00\x00\x00\x00", 8) + good.substr(8)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"cut in a u32 length", good.substr(0, good.find("\xFF\xFF\xFF") + 5)},
      {"bytes after the form", good + std::string(1, '\0')},
      {"a section as root", MAGIC97 + le(152, 2) + END97},
      {"list longer than its items", MAGIC97 + le(150, 2) + "\xFF" + le(3, 2) + le(100, 2) + END97},
      {"nested too deep", deep},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_form_design_jet3(c.blob, 1252), StorageFormatError) << c.what;
  EXPECT_TRUE(is_jet3_form_design(good));
  EXPECT_FALSE(is_jet3_form_design(good.substr(0, 7)));
}

// The serialized streams of a MSysModules2 blob.
std::string module_entry(std::string_view name, std::string_view data) {
  const std::string n = utf16(name) + std::string(2, '\0');
  return std::string(1, static_cast<char>(n.size())) + n + le(static_cast<uint32_t>(data.size()), 4) + std::string(data);
}

TEST(Access97, ModuleBlobStreams) {
  const std::string head = le(0x1269, 2) + le(4, 2) + le(1, 4);
  const std::string good = head + module_entry("_VBA_MODULE", "code") + module_entry("__SRP_0", "") + module_entry("x", "yz");
  const std::vector<StorageNode> s = parse_jet3_module_blob(good);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "_VBA_MODULE");
  EXPECT_TRUE(s[0].is_stream);
  EXPECT_EQ(s[0].data, "code");
  EXPECT_EQ(s[1].data, "");
  EXPECT_EQ(s[2].name, "x");
  EXPECT_EQ(s[2].data, "yz");
  EXPECT_TRUE(parse_jet3_module_blob(head).empty());

  struct Case {
    const char* what;
    std::string blob;
  };
  const Case cases[] = {
      {"empty", ""},
      {"other magic", le(0x1270, 2) + good.substr(2)},
      {"other version", good.substr(0, 2) + le(5, 2) + good.substr(4)},
      {"name size odd", head + "\x03" + "abc" + le(0, 4)},
      {"name without its size", head + std::string(1, '\0')},
      {"name cut", head + "\x10" + "ab"},
      {"stream longer than the blob", head + module_entry("a", "bc").substr(0, 9) + le(100, 4) + "bc"},
      {"cut in the stream", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_jet3_module_blob(c.blob), StorageFormatError) << c.what;
}

// Access 97 macro rows: the later row layout with texts of one byte a
// character, each ended by one zero byte, at any offset.
std::string macro97(unsigned extra, int action, const std::vector<std::pair<int, std::string>>& texts) {
  std::string b = le(3, 2) + std::string(0x1E, '\xFF') + le(extra, 2) + std::string(extra, '\x32');
  uint16_t offs[14];
  std::fill(std::begin(offs), std::end(offs), 0xFFFF);
  std::string area;
  for (const auto& [slot, t] : texts) {
    offs[slot] = static_cast<uint16_t>(area.size());
    area += t + '\0';
  }
  b += le(0, 2) + le(static_cast<uint32_t>(action), 2) + le(1, 2);
  for (uint16_t o : offs) b += le(o, 2);
  return b + le(static_cast<uint32_t>(area.size()), 2) + area + le(0, 2);
}

TEST(Access97, MacroRowsOfOneByteTexts) {
  for (unsigned extra : {0u, 4u}) {
    SCOPED_TRACE(extra);
    const MacroDesign m = parse_macro_rows_jet3(macro97(extra, 22, {{1, "Re\xE7u"}, {3, "M"}, {4, "Bonjour"}, {5, "-1"}}), 1252);
    EXPECT_EQ(m.columns_shown, 3u);
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].action, 22);
    EXPECT_EQ(m.rows[0].comment, "Re\xC3\xA7u");
    EXPECT_EQ(m.rows[0].macro_name, "M");
    EXPECT_FALSE(m.rows[0].condition);
    EXPECT_EQ(m.rows[0].arguments[0], "Bonjour");
    EXPECT_EQ(m.rows[0].arguments[1], "-1");
  }
  const std::string good = macro97(0, 22, {{1, "c"}, {4, "odd offset next"}});
  struct Case {
    const char* what;
    std::string blob;
  };
  std::string unterminated = good;
  unterminated[unterminated.size() - 3] = 'x';
  const Case cases[] = {
      {"empty", ""},
      {"unknown extra size", good.substr(0, 0x20) + le(6, 2) + good.substr(0x22)},
      {"no end mark", good.substr(0, good.size() - 2)},
      {"row cut in its fixed part", good.substr(0, 0x22 + 10)},
      {"offset outside the area", good.substr(0, 0x22 + 8) + le(0x100, 2) + good.substr(0x22 + 10)},
      {"text without its zero byte", unterminated},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_macro_rows_jet3(c.blob, 1252), StorageFormatError) << c.what;
}

// ---- the tree put together from the rows ----

std::string module_blob(const std::vector<std::pair<std::string, std::string>>& streams) {
  std::string b = le(0x1269, 2) + le(4, 2) + le(1, 4);
  for (const auto& [name, data] : streams) b += module_entry(name, data);
  return b;
}

// A form with its record source and one text box in its detail section.
std::string small_form97(std::string_view record_source) {
  return MAGIC97 + le(150, 2) + sized(0xDC, record_source) + "\xFF" + le(1, 2) + le(152, 2) + "\xFF" + le(1, 2) +
         le(109, 2) + sized(0xDC, "Nom") + sized(0xDD, "Nom") + END97;
}

const std::vector<Jet3ObjectRow> CONTAINERS = {
    {-10, 1, "Forms", 3, ""}, {-11, 1, "Reports", 3, ""}, {-12, 1, "Scripts", 3, ""}, {-13, 1, "Modules", 3, ""}};

TEST(Access97, TreeFromTheRows) {
  std::vector<Jet3ObjectRow> objects = CONTAINERS;
  objects.insert(objects.end(), {
      {-20, -10, "Clients", -32768, small_form97("Clients")},
      {-21, -10, "Commandes", -32768, small_form97("ancienne conception")},  // the module row's design wins
      {-22, -10, "Vide", -32768, ""},
      {-23, -10, "~TMPClients", -32768, small_form97("Clients")},  // temporary: not listed
      {-24, -12, "Macro1", -32766, macro97(0, 22, {{4, "Bonjour"}})},
      {-25, -13, "Outils", -32761, ""},
  });
  const std::string dir = literal_container(dir_head(2) + dir_module("Outils", 2, true) +
                                            dir_module("Form_Commandes", 0, false) + dir_end());
  const std::string code = "Attribute VB_Name = \"Outils\"\r\nSub A()\r\nEnd Sub\r\n";
  const std::vector<Jet3ModuleRow> modules = {
      {"MSysDb", std::nullopt, module_blob({{"_VBA_PROJECT", "p"}, {"dir", dir}})},
      {"Outils", std::nullopt, module_blob({{"_VBA_MODULE", "pc" + literal_container(code)}, {"__SRP_2", "s"}})},
      {"Form_Commandes", small_form97("Commandes"), module_blob({{"_VBA_MODULE", literal_container("Sub B()\r\n")}})},
  };
  const StorageNode root = jet3_storage_from_rows(1252, objects, modules);
  EXPECT_EQ(storage_jet3_code_page(root), 1252u);

  std::vector<std::string> forms;
  for (const auto& e : storage_container_entries(root, "Forms")) forms.push_back(e.name);
  EXPECT_EQ(forms, (std::vector<std::string>{"Clients", "Commandes", "Vide"}));
  EXPECT_TRUE(storage_container_entries(root, "Reports").empty());
  EXPECT_EQ(read_form_design(root, "Forms", entry(root, "Forms", "Clients")).record_source, "Clients");
  EXPECT_EQ(read_form_design(root, "Forms", entry(root, "Forms", "Commandes")).record_source, "Commandes");
  EXPECT_EQ(read_form_design(root, "Forms", entry(root, "Forms", "Clients")).controls.at(0).source, "Nom");
  try {
    read_form_design(root, "Forms", entry(root, "Forms", "Vide"));
    ADD_FAILURE() << "a form without design was read";
  } catch (const StorageFormatError& e) {
    EXPECT_STREQ(e.what(), "conception introuvable pour Vide");
  }
  EXPECT_THAT(read_macro_text(root, entry(root, "Scripts", "Macro1")),
              HasSubstr("Begin\r\n    Action =\"MsgBox\"\r\n    Argument =\"Bonjour\"\r\n"));

  const VbaProject p = read_vba_project(root);
  ASSERT_EQ(p.components.size(), 2u);
  EXPECT_EQ(p.components[0].name, "Outils");
  EXPECT_EQ(p.components[0].type, VBA_STANDARD);
  EXPECT_EQ(p.components[0].lines, (std::vector<std::string>{"Sub A()", "End Sub"}));
  EXPECT_EQ(p.components[1].type, VBA_DOCUMENT);
  EXPECT_EQ(p.components[1].lines, (std::vector<std::string>{"Sub B()"}));

  // A module row whose streams cannot be read: that module fails alone.
  std::vector<Jet3ModuleRow> damaged = modules;
  damaged[1].module = damaged[1].module->substr(0, 20);
  const VbaProject d = read_vba_project(jet3_storage_from_rows(1252, objects, damaged));
  EXPECT_EQ(d.components[0].error, "module illisible ou absent de MSysModules2 : Outils");
  EXPECT_FALSE(d.components[1].error);
}

TEST(Access97, ProjectRowMissingOrDamaged) {
  const Jet3ObjectRow module_in_catalog{-25, -13, "Outils", -32761, ""};
  const Jet3ModuleRow code_row{"Outils", std::nullopt, module_blob({{"_VBA_MODULE", literal_container("Sub A()")}})};
  struct Case {
    const char* what;
    std::vector<Jet3ObjectRow> extra_objects;
    std::vector<Jet3ModuleRow> modules;
    const char* error;  // nullptr: an empty project, no error
  };
  const Case cases[] = {
      {"no code at all", {}, {{"Lock", std::nullopt, std::nullopt}}, nullptr},
      {"modules in the catalog, none in MSysModules2", {module_in_catalog}, {},
       "projet VBA introuvable : pas de ligne MSysDb dans MSysModules2"},
      {"module rows without the project row", {}, {code_row},
       "projet VBA introuvable : pas de ligne MSysDb dans MSysModules2"},
      {"project row damaged", {module_in_catalog}, {{"MSysDb", std::nullopt, std::string("\x69\x12\x05\x00", 4)}, code_row},
       "projet VBA illisible (ligne MSysDb de MSysModules2 : module Access 97 illisible (en-tete inconnu))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Jet3ObjectRow> objects = CONTAINERS;
    objects.insert(objects.end(), c.extra_objects.begin(), c.extra_objects.end());
    const StorageNode root = jet3_storage_from_rows(1252, objects, c.modules);
    if (!c.error) {
      EXPECT_TRUE(read_vba_project(root).components.empty());
      continue;
    }
    try {
      read_vba_project(root);
      ADD_FAILURE() << "the project was read";
    } catch (const StorageFormatError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
