// The real applications of the fixtures: every module, form, report and
// macro the file holds is found and read, and chosen ones read as expected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "tarnwick/parsing/access/storage_automation.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "tarnwick/parsing/mdb/vba_project.hpp"

namespace fs = std::filesystem;
using namespace tarnwick::mdb;
using ::testing::HasSubstr;

namespace {

const fs::path APPS = fs::path(TARNWICK_FIXTURES) / "apps";

struct Db {
  explicit Db(const fs::path& p) {
    try {
      mdb = std::make_unique<tarnwick::mdb::Database>(p.string());
    } catch (const std::exception&) {
    }
  }
  std::unique_ptr<tarnwick::mdb::Database> mdb;
};

// MSysObjects types of forms, reports, macros and (standard and class) modules.
std::map<int, std::vector<std::string>> catalog(const tarnwick::mdb::Database& mdb) {
  std::map<int, std::vector<std::string>> out;
  for (auto& row : storage_read_rows(mdb, "MSysObjects", {"Type", "Name"})) {
    if (!row[0] || row[0]->size() < 2) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(row[0]->data());
    out[static_cast<int16_t>(p[0] | (p[1] << 8))].push_back(row[1].value_or(""));
  }
  return out;
}

struct AppContent {
  std::string file;
  StorageNode root;
  std::map<int, std::vector<std::string>> objects;
};

std::vector<AppContent> load_all(const std::vector<fs::path>& files) {
  std::vector<AppContent> v;
  for (const auto& f : files) {
    Db db(f);
    if (!db.mdb) continue;
    v.push_back({f.filename().string(), read_access_storage(*db.mdb), catalog(*db.mdb)});
  }
  return v;
}

std::vector<fs::path> folder_files(const fs::path& folder) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".mdb" || e.path().extension() == ".accdb") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<AppContent>& apps() {
  static const std::vector<AppContent> all = load_all(folder_files(APPS));
  return all;
}

const AppContent& app(const std::string& file) {
  for (const auto& a : apps())
    if (a.file == file) return a;
  throw std::runtime_error("fixture absente : " + file);
}

std::vector<std::string> sorted_lower(std::vector<std::string> v) {
  for (auto& s : v) s = tarnwick::to_lower_utf8(s);
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> names(const std::vector<StorageEntry>& entries) {
  std::vector<std::string> v;
  for (const auto& e : entries) v.push_back(e.name);
  return v;
}

// Every form, report and macro the catalog lists is in its container and
// reads; the modules are the catalog's, the document modules those of forms
// and reports that are there; the code is real source, without the hidden
// Attribute lines.
void expect_every_object_found_and_read(const AppContent& a) {
  SCOPED_TRACE(a.file);
  const auto forms = storage_container_entries(a.root, "Forms");
  const auto reports = storage_container_entries(a.root, "Reports");
  const auto macros = storage_container_entries(a.root, "Scripts");
  EXPECT_EQ(sorted_lower(names(forms)), sorted_lower(a.objects.count(-32768) ? a.objects.at(-32768) : std::vector<std::string>{}));
  EXPECT_EQ(sorted_lower(names(reports)), sorted_lower(a.objects.count(-32764) ? a.objects.at(-32764) : std::vector<std::string>{}));
  EXPECT_EQ(sorted_lower(names(macros)), sorted_lower(a.objects.count(-32766) ? a.objects.at(-32766) : std::vector<std::string>{}));

  VbaProject p = read_vba_project(a.root);
  std::vector<std::string> code_modules, documents;
  for (const VbaComponent& c : p.components) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.error) << *c.error;
    (c.type == VBA_DOCUMENT ? documents : code_modules).push_back(c.name);
    const std::string code = vba_join_lines(c.lines, 1, c.lines.size());
    EXPECT_TRUE(tarnwick::is_valid_utf8(code));
    EXPECT_EQ(code.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(code.find("Attribute VB_"), std::string::npos);
    if (code.find_first_not_of(" \t\r\n") != std::string::npos) {
      // Real source: declarations, procedures or comments from the first lines.
      EXPECT_TRUE(std::regex_search(code, std::regex("(^|\n)(Option (Compare|Explicit)|'|(Public |Private )?(Sub|Function|Property) )")));
      EXPECT_TRUE(std::regex_search(code, std::regex("(^|\n)\\s*(End (Sub|Function|Property|Type|Enum)|Option Explicit|Option Compare Database)")));
    }
  }
  // Standard and class modules: the catalog's modules. Document modules:
  // one per form or report that has code, named after it.
  EXPECT_EQ(sorted_lower(code_modules), sorted_lower(a.objects.count(-32761) ? a.objects.at(-32761) : std::vector<std::string>{}));
  for (const std::string& d : documents) {
    const bool form = d.rfind("Form_", 0) == 0;
    ASSERT_TRUE(form || d.rfind("Report_", 0) == 0) << d;
    const auto& owners = form ? forms : reports;
    const std::string owner = tarnwick::to_lower_utf8(d.substr(form ? 5 : 7));
    EXPECT_TRUE(std::any_of(owners.begin(), owners.end(), [&](auto& e) { return tarnwick::to_lower_utf8(e.name) == owner; })) << d;
  }

  for (const auto& f : forms) EXPECT_NO_THROW(read_form_design(a.root, "Forms", f)) << f.name;
  for (const auto& r : reports) EXPECT_NO_THROW(read_form_design(a.root, "Reports", r)) << r.name;
  for (const auto& m : macros) {
    const std::string text = read_macro_text(a.root, m);
    EXPECT_EQ(text.rfind("Version =196611\r\nColumnsShown =", 0), 0u) << m.name;
  }
}

TEST(VbaApps, EveryObjectTheFileHoldsIsFoundAndRead) {
  ASSERT_EQ(apps().size(), 8u);
  for (const AppContent& a : apps()) expect_every_object_found_and_read(a);
}

// The format files (Jet 3, Jet 4, ACE; none with objects of its own but
// odbcLinkerTestV2007's temporary macro) and the Access 97 applications,
// whose objects are kept in rows of their own rather than a storage tree.
TEST(VbaApps, FormatFilesAndAccess97ApplicationsTooAreFoundAndRead) {
  const fs::path root(TARNWICK_FIXTURES);
  std::vector<fs::path> files = folder_files(root / "format");
  files.push_back(root / "wild" / "Nwind97.mdb");
  files.push_back(root / "wild" / "afr97.mdb");
  const std::vector<AppContent> all = load_all(files);
  ASSERT_GE(all.size(), 10u);  // the encrypted ones do not open without their password
  for (const AppContent& a : all) expect_every_object_found_and_read(a);
}

TEST(VbaApps, ModulesReadAsTheirSource) {
  VbaProject p = read_vba_project(app("VBAExamples.accdb").root);
  auto find = [&](const std::string& name) -> const VbaComponent& {
    for (const auto& c : p.components)
      if (c.name == name) return c;
    throw std::runtime_error(name);
  };
  const VbaComponent& e = find("modEnum");
  EXPECT_EQ(e.type, VBA_STANDARD);
  ASSERT_EQ(e.lines.size(), 31u);
  EXPECT_EQ(e.lines[0], "Option Compare Database");
  EXPECT_EQ(e.lines[14], "' Copyright \xC2\xA9 Andrew Couch 2011, All rights Reserved");  // Windows-1252 (c) sign
  EXPECT_EQ(e.lines[17], "Enum enumCustomerStatus");
  EXPECT_EQ(e.lines[29], "End Sub");
  EXPECT_EQ(e.lines[30], "");  // the blank last line the editor shows too
  EXPECT_EQ(find("Form_frmCustomers").type, VBA_DOCUMENT);

  VbaProject classes = read_vba_project(app("ClassesAndEvents.accdb").root);
  EXPECT_TRUE(std::any_of(classes.components.begin(), classes.components.end(), [](auto& c) { return c.type == VBA_CLASS; }));
}

TEST(VbaApps, FormWithSubformAndBoundTextBoxes) {
  const AppContent& a = app("FormExamples.accdb");
  const auto forms = storage_container_entries(a.root, "Forms");
  auto it = std::find_if(forms.begin(), forms.end(), [](auto& f) { return f.name == "frmCustomersAndOrders"; });
  ASSERT_NE(it, forms.end());
  FormDesign d = read_form_design(a.root, "Forms", *it);
  EXPECT_EQ(d.kind, DESIGN_FORM);
  EXPECT_EQ(d.record_source, "Customers");
  ASSERT_GE(d.controls.size(), 8u);
  auto ctl = [&](const std::string& name) {
    for (const auto& c : d.controls)
      if (c.name == name) return c;
    throw std::runtime_error(name);
  };
  EXPECT_EQ(d.controls[0].name, "ID");  // design order
  EXPECT_EQ(ctl("Company").type, 109);
  EXPECT_EQ(ctl("Company").source, "Company");
  EXPECT_EQ(ctl("Company_Label").type, 100);
  EXPECT_EQ(ctl("Company_Label").source, "");
  EXPECT_EQ(ctl("frmCustomersAndOrdersSubForm").type, 112);
  EXPECT_EQ(ctl("frmCustomersAndOrdersSubForm").source_object, "Form.frmCustomersAndOrdersSubForm");
  EXPECT_EQ(ctl("cmdEdit").type, 104);

  // A record source written as SQL stays whole.
  const AppContent& n = app("Northwind_ProblemsAndFixes.accdb");
  for (const auto& f : storage_container_entries(n.root, "Forms"))
    if (f.name == "Sales Analysis Subform1")
      EXPECT_THAT(read_form_design(n.root, "Forms", f).record_source, HasSubstr("SELECT DISTINCTROW Employees.Country"));
}

TEST(VbaApps, MacroTextForm) {
  const AppContent& a = app("Northwind_ProblemsAndFixes.accdb");
  std::map<std::string, std::string> texts;
  for (const auto& m : storage_container_entries(a.root, "Scripts")) texts[m.name] = read_macro_text(a.root, m);
  EXPECT_EQ(texts.at("Sample Autokeys"),
            "Version =196611\r\nColumnsShown =1\r\n"
            "Begin\r\n    Comment =\"Runs automatically when you open the database; assigns keys.\"\r\nEnd\r\n"
            "Begin\r\n    MacroName =\"^p\"\r\n    Action =\"RunMacro\"\r\n    Argument =\"Customer Phone List.Print\"\r\n"
            "    Argument =\"\"\r\n    Argument =\"\"\r\n"
            "    Comment =\"Run the Customer Phone List.Print macro when Ctrl+P is pressed.\"\r\nEnd\r\n");
  const std::string& customers = texts.at("Customers");
  EXPECT_THAT(customers, HasSubstr("    MacroName =\"ValidateID\"\r\n"
                                   "    Condition =\"DLookUp(\\\"[CustomerID]\\\",\\\"[Customers]\\\",\\\"[CustomerID] = Form.[CustomerID] \\\") Is Not Null\"\r\n"
                                   "    Action =\"MsgBox\"\r\n"));
  EXPECT_THAT(texts.at("Suppliers"), HasSubstr("    Action =\"OpenForm\"\r\n    Argument =\"Products\"\r\n    Argument =\"0\"\r\n"
                                               "    Argument =\"\"\r\n    Argument =\"\"\r\n    Argument =\"0\"\r\n    Argument =\"0\"\r\n"));
  // Non-ASCII comments and arguments (UTF-16 in the file) come through.
  EXPECT_THAT(texts.at("Customer Phone List"), HasSubstr("Argument =\"[CompanyName] Like \\\"[A\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84]*\\\"\""));

  // Access 2010 macro: rows plus its XML in comment rows, CR LF escaped.
  const AppContent& x = app("ExcelAnalysis.accdb");
  const std::string t = read_macro_text(x.root, storage_container_entries(x.root, "Scripts").at(0));
  EXPECT_THAT(t, HasSubstr("Begin\r\n    Action =\"RunCommand\"\r\n    Argument =\"58\"\r\nEnd\r\n"));
  EXPECT_THAT(t, HasSubstr("Comment =\"_AXL:<?xml version=\\\"1.0\\\" encoding=\\\"UTF-16\\\" standalone=\\\"no\\\"?>\\015\\012<UserInterfaceMacro"));
}

// The references of each project as its dir stream holds them, Access 97,
// 2000 and 2007+ files alike (the libraries checked against the file's
// strings; the built-in VBA and Access libraries are not in that stream).
TEST(VbaApps, ReferencesOfTheProjects) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, std::string>> references;  // name, path
  };
  const std::string wow = "C:\\Windows\\SysWOW64\\stdole2.tlb";
  const std::string ace14 = "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\OFFICE14\\ACEDAO.DLL";
  const Case cases[] = {
      {"apps/ClassesAndEvents.accdb",
       {{"stdole", wow}, {"DAO", ace14}, {"ADODB", "C:\\Program Files (x86)\\Common Files\\System\\ado\\msado15.dll"}}},
      {"apps/DAOExamples_2007.accdb",
       {{"stdole", "C:\\Windows\\system32\\stdole2.tlb"}, {"DAO", "C:\\PROGRA~1\\COMMON~1\\MICROS~1\\OFFICE12\\ACEDAO.DLL"}}},
      {"apps/ExcelAnalysis.accdb",
       {{"stdole", wow}, {"DAO", ace14}, {"Excel", "C:\\Program Files (x86)\\Microsoft Office\\Office14\\EXCEL.EXE"}}},
      {"apps/Reports.accdb", {{"stdole", wow}, {"DAO", ace14}}},
      {"wild/Nwind97.mdb",
       {{"Office", "C:\\mach5\\mso97.dll"}, {"DAO", "C:\\Program Files\\Common Files\\Microsoft Shared\\DAO\\DAO350.DLL"}}},
      {"wild/afr97.mdb",
       {{"stdole", "C:\\WINDOWS\\SYSTEM\\STDOLE2.TLB"},
        {"DAO", "C:\\PROGRAM FILES\\COMMON FILES\\MICROSOFT SHARED\\DAO\\DAO350.DLL"}}},
      {"wild/Northwind2000.mdb",
       {{"stdole", wow},
        {"Office", "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\OFFICE16\\MSO.DLL"},
        {"DAO", "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\DAO\\dao360.dll"}}},
      {"wild/hanbai_kanri.accdb",
       {{"stdole", "C:\\Windows\\System32\\stdole2.tlb"},
        {"VBIDE", "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\VBA\\VBA6\\VBE6EXT.OLB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Db db(fs::path(TARNWICK_FIXTURES) / c.file);
    ASSERT_TRUE(db.mdb);
    const VbaProject p = read_vba_project(read_access_storage(*db.mdb));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : p.references) {
      EXPECT_EQ(r.kind, "registered") << r.name;
      got.emplace_back(r.name, r.path);
    }
    EXPECT_EQ(got, c.references);
  }
  // One library id whole: GUID, version (hexadecimal: c.0), locale, path, description.
  const VbaProject e = read_vba_project(app("ExcelAnalysis.accdb").root);
  EXPECT_EQ(e.references.at(1).libid,
            "*\\G{4AC9E1DA-5BAD-4AC7-86E3-24F4CDCECA28}#c.0#0#" + ace14 +
                "#Microsoft Office 14.0 Access database engine Object Library");
}

TEST(VbaApps, CompoundFileOfAccess2000Databases) {
  // db-enc.mdb keeps its objects in MSysAccessObjects (a compound file).
  Db db(fs::path(TARNWICK_FIXTURES) / "format" / "db-enc.mdb");
  ASSERT_TRUE(db.mdb);
  StorageNode root = read_access_storage(*db.mdb);
  EXPECT_EQ(root.name, "Root Entry");
  EXPECT_NE(storage_child(root, "VBA"), nullptr);
  EXPECT_NE(storage_child(root, "Forms"), nullptr);
  EXPECT_TRUE(read_vba_project(root).components.empty());
}

}  // namespace
