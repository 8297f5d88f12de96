// Form and report designs of real files in both grammars: compact (Access
// 2000-2003, Northwind2000.mdb) and wide (2007 and later, including designs
// saved by ACE 14 in Margaret_fe.accdb), checked against views of the bytes
// that are not the design parser: each object's TypeInfo stream (the names
// and types of its sections and controls), the texts visible in the Blob,
// the same designs saved in the other grammar, and the listing the wide
// grammar gave before the compact one existed. Compact designs built byte by
// byte show the damage that makes a design fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/automation.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/form_design_jet3.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "vba/vba_test_util.hpp"

namespace fs = std::filesystem;
using namespace tarnwick::mdb;
using ::testing::HasSubstr;
using vba_test::le;
using vba_test::utf16;
using namespace std::string_literals;

namespace {

const fs::path FIXTURES = fs::path(TARNWICK_FIXTURES);

const StorageNode& storage_of(const std::string& relative) {
  static std::map<std::string, std::unique_ptr<StorageNode>> cache;
  auto& slot = cache[relative];
  if (!slot) {
    Database db((FIXTURES / relative).string());
    slot = std::make_unique<StorageNode>(read_access_storage(db));
  }
  return *slot;
}

const StorageNode* object_storage(const StorageNode& root, const std::string& container, const StorageEntry& e) {
  const StorageNode* c = storage_child(root, container);
  return c ? storage_child(*c, e.storage) : nullptr;
}

std::optional<StorageEntry> entry(const StorageNode& root, const std::string& container, const std::string& name) {
  for (const auto& e : storage_container_entries(root, container))
    if (e.name == name) return e;
  return std::nullopt;
}

FormDesign design(const std::string& file, const std::string& container, const std::string& name) {
  const auto e = entry(storage_of(file), container, name);
  if (!e) throw std::runtime_error("objet absent : " + name);
  return read_form_design(storage_of(file), container, *e);
}

std::string blob(const std::string& file, const std::string& container, const std::string& name) {
  const auto e = entry(storage_of(file), container, name);
  const StorageNode* s = e ? object_storage(storage_of(file), container, *e) : nullptr;
  const StorageNode* b = s ? storage_child(*s, "Blob") : nullptr;
  return b ? b->data : std::string();
}

// TypeInfo: a 32-byte head, then per object u8 type, 7 bytes, its code name
// and (when it differs) its name, each ANSI and NUL-terminated; type 0xFF
// marks fields of the record source. Gives the sections' and controls'
// (type, lower-cased name), sorted.
std::vector<std::pair<int, std::string>> typeinfo_controls(const std::string& ti) {
  std::vector<std::pair<int, std::string>> out;
  size_t pos = 32;
  auto cstr = [&](std::string& s) {
    const size_t end = ti.find('\0', pos);
    if (end == std::string::npos) throw std::runtime_error("TypeInfo tronque");
    s = ti.substr(pos, end - pos);
    pos = end + 1;
  };
  while (pos < ti.size()) {
    if (ti.size() - pos < 8) throw std::runtime_error("TypeInfo tronque");
    const int type = static_cast<unsigned char>(ti[pos]);
    pos += 8;
    std::string code_name, name;
    cstr(code_name);
    cstr(name);
    if (type < 152) out.emplace_back(type, tarnwick::to_lower_utf8(tarnwick::decode_to_utf8(name.empty() ? code_name : name, "windows-1252")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<int, std::string>> control_names(const FormDesign& d) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& c : d.controls) out.emplace_back(c.type, tarnwick::to_lower_utf8(c.name));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> fixture_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(FIXTURES / folder))
    if (e.path().extension() == ".accdb" || e.path().extension() == ".mdb") out.push_back(folder + "/" + e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FormDesignFiles, EveryDesignMatchesItsTypeInfo) {
  std::vector<std::string> files = fixture_files("apps");
  const std::vector<std::string> wild = {"wild/Northwind2000.mdb", "wild/Margaret_fe.accdb"};
  files.insert(files.end(), wild.begin(), wild.end());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const bool must_have_typeinfo = std::find(wild.begin(), wild.end(), file) != wild.end();
    const StorageNode& root = storage_of(file);
    for (const char* container : {"Forms", "Reports"}) {
      for (const StorageEntry& e : storage_container_entries(root, container)) {
        SCOPED_TRACE(e.name);
        FormDesign d;
        ASSERT_NO_THROW(d = read_form_design(root, container, e));
        EXPECT_EQ(d.kind, std::string(container) == "Forms" ? DESIGN_FORM : DESIGN_REPORT);
        const StorageNode* ti = storage_child(*object_storage(root, container, e), "TypeInfo");
        if (must_have_typeinfo) ASSERT_NE(ti, nullptr);
        // Names compare without case: TypeInfo keeps the case a control
        // had when its code was last compiled.
        if (ti) EXPECT_EQ(control_names(d), typeinfo_controls(ti->data));
      }
    }
  }
}

// One line per design (file, container, name, kind, record source, caption),
// then one per control (type, name, control source, source object); tabs,
// line breaks and backslashes escaped.
std::string escaped(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\\') o += "\\\\";
    else if (c == '\t') o += "\\t";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else o += c;
  }
  return o;
}

TEST(FormDesignFiles, WideDesignsReadAsBefore) {
  std::string listing;
  std::vector<std::string> files = fixture_files("apps");
  for (const std::string& f : fixture_files("format")) files.push_back(f);
  for (const std::string& file : files) {
    std::unique_ptr<Database> db;
    try {
      db = std::make_unique<Database>((FIXTURES / file).string());
    } catch (const std::exception&) {
      continue;  // encrypted fixtures
    }
    const StorageNode root = read_access_storage(*db);
    const std::string base = fs::path(file).filename().string();
    for (const char* container : {"Forms", "Reports"}) {
      auto entries = storage_container_entries(root, container);
      std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
      for (const StorageEntry& e : entries) {
        const FormDesign d = read_form_design(root, container, e);
        listing += base + "\t" + container + "\t" + escaped(e.name) + "\t" + std::to_string(d.kind) + "\t" + escaped(d.record_source) +
                   "\t" + escaped(d.caption) + "\n";
        for (const auto& c : d.controls)
          listing += "\t" + std::to_string(c.type) + "\t" + escaped(c.name) + "\t" + escaped(c.source) + "\t" + escaped(c.source_object) + "\n";
      }
    }
  }
  std::ifstream in(fs::path(TARNWICK_TEST_DATA) / "designs" / "apps.tsv", std::ios::binary);
  ASSERT_TRUE(in) << "liste de reference absente";
  std::stringstream expected;
  expected << in.rdbuf();
  if (listing == expected.str()) return;
  std::istringstream a(listing), b(expected.str());
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) break;
    ASSERT_EQ(la, lb) << "ligne " << line;
  }
}

// The events of `type` that the byte grammars name, sorted, as one text.
std::string events_text(int type, const std::vector<DesignProperty>& events) {
  std::set<std::string> known;
  for (unsigned id = 0; id < 256; ++id)
    if (const char* n = compact_property_name(type, id)) known.insert(n);
  std::vector<std::string> out;
  for (const auto& e : events)
    if (known.count(e.name)) out.push_back(e.name + "=" + e.value);
  std::sort(out.begin(), out.end());
  std::string t;
  for (const auto& x : out) t += x + ";";
  return t;
}

// Northwind2000.mdb and Northwind_ProblemsAndFixes.accdb hold the same
// Northwind forms and reports, one in each grammar: record source, caption
// and every control's name, type, control source and source object agree
// (a tab control's pages may list in another order).
TEST(FormDesignFiles, CompactDesignsReadAsTheirWideCopies) {
  const StorageNode& compact = storage_of("wild/Northwind2000.mdb");
  const StorageNode& wide = storage_of("apps/Northwind_ProblemsAndFixes.accdb");
  auto sorted = [](std::vector<DesignControl> v) {
    std::vector<std::tuple<std::string, int, std::string, std::string>> out;
    for (auto& c : v) out.emplace_back(c.name, c.type, c.source, c.source_object);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char* container : {"Forms", "Reports"}) {
    const auto entries = storage_container_entries(compact, container);
    ASSERT_FALSE(entries.empty());
    for (const StorageEntry& e : entries) {
      SCOPED_TRACE(e.name);
      const auto w = entry(wide, container, e.name);
      ASSERT_TRUE(w);
      const FormDesign a = read_form_design(compact, container, e);
      const FormDesign b = read_form_design(wide, container, *w);
      EXPECT_EQ(a.record_source, b.record_source);
      EXPECT_EQ(a.caption, b.caption);
      EXPECT_EQ(sorted(a.controls), sorted(b.controls));
      // Events and row sources: the same values, for the properties the
      // byte grammar names for that type of object.
      EXPECT_EQ(events_text(a.kind, a.events), events_text(a.kind, b.events));
      std::map<std::string, std::string> ca, cb;
      for (const auto& c : a.controls) ca[c.name] = c.row_source_type + "|" + c.row_source + "|" + events_text(c.type, c.events);
      for (const auto& c : b.controls) cb[c.name] = c.row_source_type + "|" + c.row_source + "|" + events_text(c.type, c.events);
      EXPECT_EQ(ca, cb);
      std::map<std::string, std::string> sa, sb;
      for (const auto& x : a.sections) sa[x.name] = events_text(152, x.events);
      for (const auto& x : b.sections)
        if (auto t = events_text(152, x.events); !t.empty()) sb[x.name] = t;
      EXPECT_EQ(sa, sb);
    }
  }
}

struct Expected {
  const char* file;
  const char* container;
  const char* design;
  const char* record_source;
  const char* control;
  int type;
  const char* source;
  const char* source_object;
};

// Values as the files hold them; each record source, name and source is
// also found as UTF-16 text in the design's bytes.
TEST(FormDesignFiles, RecordSourcesAndControlsOfTheWildFiles) {
  const std::string nw = "wild/Northwind2000.mdb", mg = "wild/Margaret_fe.accdb";
  const Expected cases[] = {
      {nw.c_str(), "Forms", "Orders", "Orders Qry", "CustomerID", 111, "CustomerID", ""},
      {nw.c_str(), "Forms", "Orders", "Orders Qry", "Orders Subform", 112, "", "Form.Orders Subform"},
      {nw.c_str(), "Forms", "Orders", "Orders Qry", "ShipVia", 107, "ShipVia", ""},
      {nw.c_str(), "Forms", "Orders", "Orders Qry", "Total", 109, "=[Subtotal]+[Freight]", ""},
      {nw.c_str(), "Forms", "Orders", "Orders Qry", "PrintInvoice", 104, "", ""},
      {nw.c_str(), "Forms", "Employees", "Employees", "ImagePath", 109, "Photo", ""},
      {nw.c_str(), "Forms", "Product List", "Products", "ProductName", 109, "ProductName", ""},
      {nw.c_str(), "Forms", "Main Switchboard", "", "ExitMicrosoftAccess", 104, "", ""},
      {nw.c_str(), "Forms", "Sales Analysis", "", "Sales Analysis Subform1", 112, "", "Form.Sales Analysis Subform1"},
      {nw.c_str(), "Reports", "Invoice", "Invoices", "ShipName", 109, "ShipName", ""},
      {nw.c_str(), "Reports", "Sales by Year", "Sales by Year", "Sales by Year Subreport", 112, "", "Report.Sales by Year Subreport"},
      {mg.c_str(), "Forms", "Outcomes subform", "Outcomes", "Combo6", 111, "Outcome", ""},
      {mg.c_str(), "Forms", "Referrals subform", "Referrals", "Outcome", 111, "Referree", ""},
      {mg.c_str(), "Forms", "Register", "", "RegSelBox", 111, "", ""},
      {mg.c_str(), "Forms", "Service Users: User Information", "Service Users", "Child127", 112, "", "Form.Outcomes subform"},
      {mg.c_str(), "Forms", "Service Users: User Information", "Service Users", "Areas of Interest", 111, "Areas of Interest", ""},
      {mg.c_str(), "Reports", "rptRegister", "Register", "Text13", 109, "=[Forms].[Register].[RegSelBox].[Column](1)", ""},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(std::string(c.design) + " / " + c.control);
    const FormDesign d = design(c.file, c.container, c.design);
    const std::string bytes = blob(c.file, c.container, c.design);
    EXPECT_EQ(d.record_source, c.record_source);
    auto it = std::find_if(d.controls.begin(), d.controls.end(), [&](auto& x) { return x.name == c.control; });
    ASSERT_NE(it, d.controls.end());
    EXPECT_EQ(it->type, c.type);
    EXPECT_EQ(it->source, c.source);
    EXPECT_EQ(it->source_object, c.source_object);
    for (const char* text : {c.record_source, c.control, c.source, c.source_object})
      if (*text) EXPECT_THAT(bytes, HasSubstr(utf16(text))) << text;
  }
  // A record source written as SQL stays whole, in both grammars.
  EXPECT_EQ(design(nw, "Forms", "Sales Analysis Subform1").record_source,
            "SELECT DISTINCTROW Employees.Country, Employees.LastName, Employees.FirstName, Orders.ShippedDate, Orders.OrderID, "
            "[Order Subtotals].Subtotal AS SaleAmount FROM Employees INNER JOIN (Orders INNER JOIN [Order Subtotals] ON "
            "Orders.OrderID=[Order Subtotals].OrderID) ON Employees.EmployeeID=Orders.EmployeeID; ");
  EXPECT_EQ(design(mg, "Forms", "Benefits subform").record_source,
            "SELECT [Benefits].[Benefit], [Benefits].[Service User], [Benefits].[Date], [Benefits].[Notes] FROM Benefits; ");
  // The header tells who saved the design and what it needs.
  EXPECT_EQ(blob(nw, "Forms", "Orders").substr(0, 4), std::string("\x13\x00\x13\x00", 4));
  EXPECT_EQ(blob(mg, "Forms", "Register").substr(0, 4), std::string("\x15\x00\x14\x00", 4));
}

// Event properties and row sources of the three grammars, as the property
// sheet shows them. Each value is also found as text in the design's bytes,
// and each "[Event Procedure]" names a procedure of the object's code
// module (Form_Open, CustomerID_AfterUpdate, GroupFooter1_Retreat).
struct EventCase {
  const char* file;
  const char* container;
  const char* design;
  const char* where;  // "" the form or report, "section:<name>", else a control
  const char* property;
  const char* value;
};

TEST(FormDesignFiles, EventPropertiesAndRowSources) {
  const std::string nw97 = "wild/Nwind97.mdb", nw00 = "wild/Northwind2000.mdb", nw = "apps/Northwind_ProblemsAndFixes.accdb";
  const std::string rp = "apps/Reports.accdb", fe = "apps/FormExamples.accdb";
  const EventCase cases[] = {
      // Access 97
      {nw97.c_str(), "Forms", "Startup", "", "OnOpen", "=OpenStartup()"},
      {nw97.c_str(), "Forms", "Startup", "", "OnClose", "=HideStartupForm()"},
      {nw97.c_str(), "Forms", "Customers", "", "AfterUpdate", "Customers.Update Country List"},
      {nw97.c_str(), "Forms", "Orders", "CustomerID", "BeforeUpdate", "[Event Procedure]"},
      {nw97.c_str(), "Forms", "Orders", "CustomerID", "RowSourceType", "Table/Query"},
      {nw97.c_str(), "Forms", "Orders", "PrintInvoice", "OnClick", "[Event Procedure]"},
      {nw97.c_str(), "Reports", "Sales by Year", "section:GroupFooter1", "OnRetreat", "[Event Procedure]"},
      // Access 2000-2003
      {nw00.c_str(), "Forms", "Suppliers", "", "OnClose", "[Event Procedure]"},
      {nw00.c_str(), "Forms", "Orders", "CustomerID", "AfterUpdate", "[Event Procedure]"},
      {nw00.c_str(), "Forms", "Orders", "CustomerID", "RowSource",
       "SELECT DISTINCT Customers.CustomerID, Customers.CompanyName FROM Customers ORDER BY Customers.CompanyName; "},
      {nw00.c_str(), "Reports", "Sales by Year", "", "OnNoData", "[Event Procedure]"},
      {nw00.c_str(), "Reports", "Sales by Year", "section:Detail", "OnFormat", "[Event Procedure]"},
      {nw00.c_str(), "Reports", "Sales Totals by Amount", "section:PageHeader", "OnPrint", "Sales Totals by Amount.New Page"},
      // Access 2007 and later
      {nw.c_str(), "Forms", "Startup", "", "OnOpen", "=OpenStartup()"},
      {nw.c_str(), "Reports", "Sales Totals by Amount", "section:Detail", "OnFormat", "Sales Totals by Amount.Show Break"},
      {rp.c_str(), "Reports", "rptEvents", "", "OnPage", "[Event Procedure]"},
      {rp.c_str(), "Reports", "rptCustomerGridRectangles", "section:Detail", "OnPrint", "[Event Procedure]"},
      {fe.c_str(), "Forms", "frmCustomers", "", "OnDirty", "[Event Procedure]"},
      {fe.c_str(), "Forms", "frmCustomers", "section:FormHeader", "OnMouseUp", "[Event Procedure]"},
      {fe.c_str(), "Forms", "frmMouseEvents", "section:Detail", "OnMouseMove", "[Event Procedure]"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.design + " / " + c.where + " " + c.property);
    const FormDesign d = design(c.file, c.container, c.design);
    const std::string where = c.where;
    const std::vector<DesignProperty>* events = &d.events;
    const DesignControl* control = nullptr;
    if (where.rfind("section:", 0) == 0) {
      auto it = std::find_if(d.sections.begin(), d.sections.end(), [&](auto& s) { return s.name == where.substr(8); });
      ASSERT_NE(it, d.sections.end());
      events = &it->events;
    } else if (!where.empty()) {
      auto it = std::find_if(d.controls.begin(), d.controls.end(), [&](auto& x) { return x.name == where; });
      ASSERT_NE(it, d.controls.end());
      control = &*it;
      events = &it->events;
    }
    const std::string property = c.property;
    std::string got;
    if (property == "RowSource") got = control->row_source;
    else if (property == "RowSourceType") got = control->row_source_type;
    else
      for (const auto& e : *events)
        if (e.name == property) got = e.value;
    EXPECT_EQ(got, c.value);
    const std::string bytes = blob(c.file, c.container, c.design);
    if (c.file != nw97) EXPECT_THAT(bytes, HasSubstr(utf16(c.value)));
    else EXPECT_THAT(bytes, HasSubstr(c.value));
  }
  // Controls other than list and combo boxes keep no row source; a group
  // level is not a section.
  for (const auto& c : design(nw00, "Forms", "Orders").controls)
    if (c.type != 110 && c.type != 111) EXPECT_EQ(c.row_source + c.row_source_type, "") << c.name;
  for (const auto& s : design(nw, "Reports", "Sales by Year").sections) EXPECT_FALSE(s.name.empty());
}

// The extraction asks the backends for events by name: a name the design
// readers know but the extraction does not ask would be read and lost.
TEST(FormDesignFiles, EveryEventTheReadersKnowIsAskedByTheExtraction) {
  const auto& asked = tarnwick::access::event_property_names();
  for (const std::string& name : design_event_names())
    EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end()) << name;
}

// Compact designs built byte by byte.
const std::string HEAD = std::string("\x13\x00\x13\x00\x00\x00\x00\x00", 8);
std::string ty(int type) { return le(static_cast<uint32_t>(type), 2); }
std::string text(unsigned id, std::string_view value) {
  const std::string v = utf16(value);
  if (v.size() < 0xFF) return std::string(1, char(id)) + char(v.size()) + v;
  return std::string(1, char(id)) + "\xFF" + le(static_cast<uint32_t>(v.size()), 2) + v;
}
const std::string END = "\xFD";
const std::string CHILD = "\xFE";
std::string list(uint16_t n) { return "\xFF" + le(n, 2); }

// A form with values of every size before its texts, a default text box, a
// detail section holding a bound text box with its label, a combo box whose
// lowest sized property comes first, an unbound button, a subform, and a
// record source longer than 255 bytes.
std::string compact_form(const std::string& record_source) {
  return HEAD + ty(150) + "\x06" + "\x32\x02" + "\x65\x0A\x00"s + "\xA0\xC0\xC0\xC0\x00"s + text(0xCE, "12345678") +
         text(0xDC, record_source) + text(0xDD, "Clients") + list(2) +
         ty(109) + "\x34\x02" + END +  // default text box
         ty(152) + text(0xDF, "Detail") + text(0xE0, "Detail") + list(4) +
         ty(109) + "\x01\x37\x55\x60\xCF\x03\x9D\x80\x80\x80\x00"s + text(0xDC, "Nom") + text(0xDD, "NomClient") + text(0xF4, "Nom") + CHILD +
         ty(100) + text(0xDC, "Nom_Label") + text(0xDD, "Nom :") + END +
         ty(111) + text(0xBC, "\"\";\"\"") + text(0xDC, "Ville") + text(0xDD, "VilleId") + text(0xFC, "SELECT Id FROM Villes") + END +
         ty(104) + text(0xDC, "Fermer") + text(0xDD, "&Fermer") + text(0xDF, "[Event Procedure]") + END +
         ty(112) + text(0xDC, "Commandes") + text(0xDD, "Form.Commandes") + text(0xDE, "Id") + END;
}

TEST(CompactDesign, ReadsRecordSourceCaptionAndControls) {
  const std::string long_source = "SELECT * FROM Clients WHERE " + std::string(200, 'x');
  for (const std::string& rs : {std::string("Clients"), long_source}) {
    const FormDesign d = parse_form_design(compact_form(rs));
    EXPECT_EQ(d.kind, DESIGN_FORM);
    EXPECT_EQ(d.record_source, rs);
    EXPECT_EQ(d.caption, "Clients");
    ASSERT_EQ(d.controls.size(), 5u);
    const DesignControl want[] = {
        {"Nom", 109, "NomClient", ""}, {"Nom_Label", 100, "", ""}, {"Ville", 111, "VilleId", ""}, {"Fermer", 104, "", ""},
        {"Commandes", 112, "", "Form.Commandes"},
    };
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(d.controls[i].name, want[i].name);
      EXPECT_EQ(d.controls[i].type, want[i].type);
      EXPECT_EQ(d.controls[i].source, want[i].source) << want[i].name;  // a caption is not a source
      EXPECT_EQ(d.controls[i].source_object, want[i].source_object);
    }
  }
}

// The byte grammars number properties per type of object: the same byte is
// the section's OnFormat, a combo box's RowSourceType or nothing kept.
TEST(CompactDesign, EventsAndRowSourceByTypeOfObject) {
  const std::string b = HEAD + ty(150) + text(0xDC, "Clients") + text(0xE3, "=Ouvrir()") + list(1) +
                        ty(152) + text(0xDC, "[Event Procedure]") + text(0xDF, "Detail") + list(3) +
                        ty(111) + text(0xDC, "Ville") + text(0xDE, "Table/Query") + text(0xDF, "SELECT Nom FROM Villes") +
                        text(0xE5, "Macros.Ville") + END +
                        ty(104) + text(0xDC, "Fermer") + text(0xDF, "[Event Procedure]") + END +
                        ty(109) + text(0xDC, "Nom") + text(0xDE, "x") + text(0xDF, "y") + END;
  const FormDesign d = parse_form_design(b);
  EXPECT_EQ(d.record_source, "Clients");
  EXPECT_EQ(d.events, (std::vector<DesignProperty>{{"OnOpen", "=Ouvrir()"}}));
  ASSERT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(d.sections[0].name, "Detail");
  EXPECT_EQ(d.sections[0].events, (std::vector<DesignProperty>{{"OnFormat", "[Event Procedure]"}}));
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[0].row_source_type, "Table/Query");
  EXPECT_EQ(d.controls[0].row_source, "SELECT Nom FROM Villes");
  EXPECT_EQ(d.controls[0].events, (std::vector<DesignProperty>{{"AfterUpdate", "Macros.Ville"}}));
  EXPECT_EQ(d.controls[1].events, (std::vector<DesignProperty>{{"OnClick", "[Event Procedure]"}}));
  EXPECT_EQ(d.controls[2].row_source + d.controls[2].row_source_type, "");
  EXPECT_TRUE(d.controls[2].events.empty());
}

TEST(CompactDesign, DamagedDesignsFail) {
  const std::string good = compact_form("Clients");
  const size_t texts = good.find(utf16("Clients")) - 2;  // the record source property
  struct Case {
    const char* what;
    std::string blob;
    const char* message;
  };
  const Case cases[] = {
      {"cut in a 32-bit value", good.substr(0, 17), "tronquees"},
      {"cut in a text", good.substr(0, texts + 5), "tronquees"},
      {"length past the end", good.substr(0, texts) + "\xDC\xFF\xFF\x7F" + utf16("Clients"), "tronquees"},
      {"32-bit length past the end", good.substr(0, texts) + "\xDC\xFF\xFF\xFF\xFF\xFF\xFF\x7F" + utf16("Clients"), "tronquees"},
      {"cut before the last end mark", good.substr(0, good.size() - 1), "tronquees"},
      {"bytes after the design", good + END, "octets en trop"},
      {"property of unknown size", good.substr(0, texts) + "\xA5\x01\x02\x03\x04" + good.substr(texts), "propriete 0xA5"},
      {"list announcing more items than present", good.substr(0, good.size() - 1) + list(3), "tronquees"},
      {"root that is a section", HEAD + ty(152) + END, "objet racine 152"},
  };
  for (const Case& c : cases) {
    try {
      parse_form_design(c.blob);
      ADD_FAILURE() << c.what;
    } catch (const StorageFormatError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
  std::string deep = HEAD + ty(150);
  for (int i = 0; i < 100000; ++i) deep += CHILD + ty(100);
  EXPECT_THROW(parse_form_design(deep), StorageFormatError);
}

}  // namespace
