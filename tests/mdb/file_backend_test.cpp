// The file backend of the Access automation interface on real databases:
// opening (and refusing), table definitions, links, relations, SaveAsText.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include "support.hpp"
#include "tarnwick/parsing/access/file_query_text.hpp"
#include "tarnwick/parsing/jet/header.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/common/unicode.hpp"

using namespace mdbtest;
using tarnwick::access::Application;
using tarnwick::access::AutomationError;

namespace {

std::shared_ptr<tarnwick::access::TableDef> tabledef(Application& app, const std::string& name) {
  auto defs = app.CurrentDb()->TableDefs();
  for (long long i = 0; i < defs->Count(); ++i)
    if (defs->Item(i)->Name() == name) return defs->Item(i);
  return nullptr;
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The open error of a file, "" when it opens.
std::string open_error(const std::string& path, const std::string& password = "") {
  tarnwick::access::FileBackend backend;
  auto app = backend.launch({path});
  try {
    app->OpenCurrentDatabase(path, password);
  } catch (const AutomationError& e) {
    return e.what();
  }
  return "";
}

// ---- tables and fields ----

struct FieldCase {
  const char* name;
  long long type;
  long long size;
};

TEST(TableDefs, LocalFieldsWithDaoTypesAndSizes) {
  auto app = open_app(fixture("format/testV2003.mdb"));
  auto t = tabledef(*app, "Table1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Connect(), "");
  EXPECT_EQ(t->SourceTableName(), "");
  const std::vector<FieldCase> expected = {{"A", 10, 50}, {"B", 10, 100}, {"C", 2, 1}, {"D", 3, 2}, {"E", 4, 4},
                                           {"F", 7, 8},   {"G", 8, 8},    {"H", 5, 8}, {"I", 1, 1}};
  auto fields = t->Fields();
  ASSERT_EQ(fields->Count(), static_cast<long long>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    auto f = fields->Item(static_cast<long long>(i));
    EXPECT_EQ(f->Name(), expected[i].name);
    EXPECT_EQ(f->Type(), expected[i].type) << expected[i].name;
    EXPECT_EQ(f->Size(), expected[i].size) << expected[i].name;
  }
  auto guid = tabledef(*app, "Table4")->Fields()->Item(1);
  EXPECT_EQ(guid->Name(), "data");
  EXPECT_EQ(guid->Type(), 15);  // replication id -> dbGUID
}

TEST(TableDefs, RequiredFlagsAndJet3TextSize) {
  auto app = open_app(fixture("apps/Northwind_ProblemsAndFixes.accdb"));
  auto fields = tabledef(*app, "Customers")->Fields();  // a form is also named Customers
  std::map<std::string, bool> required;
  for (long long i = 0; i < fields->Count(); ++i) required[fields->Item(i)->Name()] = fields->Item(i)->Required();
  EXPECT_TRUE(required.at("CompanyName"));
  EXPECT_FALSE(required.at("ContactName"));

  auto jet3 = open_app(fixture("format/queryTestV1997.mdb"));
  auto col = tabledef(*jet3, "Table1")->Fields()->Item(0);
  EXPECT_EQ(col->Type(), 10);
  EXPECT_EQ(col->Size(), 50);  // Jet 3 stores one byte per character
}

TEST(TableDefs, HiddenMultiValueTablesLeftOutUserTablesKept) {
  auto app = open_app(fixture("format/linkerTestV2007.accdb"));
  auto defs = app->CurrentDb()->TableDefs();
  std::vector<std::string> names;
  for (long long i = 0; i < defs->Count(); ++i) names.push_back(defs->Item(i)->Name());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("f_", 0) == 0; }), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "MSysObjects"), names.end());  // DAO lists system tables
  EXPECT_FALSE(tarnwick::mdb::is_complex_data_table("f_Test"));
  EXPECT_TRUE(tarnwick::mdb::is_complex_data_table("f_C90168F76C704EA0869A521D4690302A_Data"));
}

TEST(TableDefs, NonAsciiNamesDecoded) {
  auto app = open_app(fixture("format/odbcLinkerTestV2007.accdb"));
  auto fields = tabledef(*app, "Lokal")->Fields();
  std::vector<std::string> names;
  for (long long i = 0; i < fields->Count(); ++i) names.push_back(fields->Item(i)->Name());
  EXPECT_NE(std::find(names.begin(), names.end(), "Anv\xC3\xA4ndare"), names.end());
}

TEST(TableDefs, EncodedJet4DatabaseIsReadable) {
  auto app = open_app(fixture("format/db-enc.mdb"));
  auto fields = tabledef(*app, "Table1")->Fields();
  ASSERT_EQ(fields->Count(), 3);
  EXPECT_EQ(fields->Item(1)->Name(), "col1");
}

// ---- links ----

TEST(LinkedTables, AccessAndOdbcLinksComposedAsDao) {
  auto linker = open_app(fixture("format/linkerTestV2007.accdb"));
  auto t = tabledef(*linker, "Table2");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Connect(), ";DATABASE=Z:\\jackcess_test\\linkeeTest.accdb");
  EXPECT_EQ(t->SourceTableName(), "Table1");
  EXPECT_EQ(t->Fields()->Count(), 0);  // the source is not read

  auto odbc = open_app(fixture("format/odbcLinkerTestV2007.accdb"));
  auto o = tabledef(*odbc, "Ordrar");
  ASSERT_TRUE(o);
  // The backend gives DAO's text, password included; masking is the store's job.
  EXPECT_EQ(o->Connect().rfind("ODBC;DSN=Magnapinna;", 0), 0u) << o->Connect();
  EXPECT_NE(o->Connect().find("PWD=DummyPassword"), std::string::npos);
  EXPECT_EQ(o->SourceTableName(), "dbo.Ordrar");
}

TEST(LinkedTables, ConnectComposition) {
  using tarnwick::mdb::dao_connect;
  EXPECT_EQ(dao_connect(4, "DRIVER=SQL Server;SERVER=s", ""), "ODBC;DRIVER=SQL Server;SERVER=s");
  EXPECT_EQ(dao_connect(6, "", "C:\\b.accdb"), ";DATABASE=C:\\b.accdb");
  EXPECT_EQ(dao_connect(6, "Excel 12.0 Xml;HDR=YES;", "C:\\in.xlsx"), "Excel 12.0 Xml;HDR=YES;DATABASE=C:\\in.xlsx");
  EXPECT_EQ(dao_connect(6, "dBASE IV", "C:\\dbf"), "dBASE IV;DATABASE=C:\\dbf");
  EXPECT_EQ(dao_connect(1, "x", "y"), "");
}

TEST(LinkedTables, PasswordNeverPrinted) {
  const std::string path = fixture("format/odbcLinkerTestV2007.accdb");
  ScratchDir dir;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    auto app = open_app(path);
    auto db = app->CurrentDb();
    auto defs = db->TableDefs();
    for (long long i = 0; i < defs->Count(); ++i) {
      auto t = defs->Item(i);
      try {
        t->Fields()->Count();
      } catch (const AutomationError&) {
      }
    }
    db->Relations();
    auto queries = db->QueryDefs();
    for (long long i = 0; i < queries->Count(); ++i) {
      auto q = queries->Item(i);
      app->SaveAsText(1, q->Name(), dir.file("q" + std::to_string(i) + ".txt"));
      EXPECT_EQ(read_bytes(dir.file("q" + std::to_string(i) + ".txt")).find("D\0u\0m\0m\0y", 0, 9), std::string::npos);
    }
  }
  const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("DummyPassword"), std::string::npos);

  // A pass-through query's connect string stays out of its text form.
  tarnwick::mdb::QueryInfo q;
  q.name = "pt";
  q.rows = {{1, 1, "ODBC;DSN=x;PWD=secret", "", "EXEC p", 8}};
  EXPECT_EQ(tarnwick::access::query_text_form(q).find("secret"), std::string::npos);
}

// ---- relations ----

struct RelationCase {
  const char* file;
  const char* table;
  const char* foreign_table;
  const char* name;
  const char* foreign_name;
};

TEST(Relations, DaoDirectionOnRealFiles) {
  const std::vector<RelationCase> cases = {
      {"format/indexTestV2007.accdb", "Table2", "Table1", "id", "otherfk1"},
      {"format/indexTestV2007.accdb", "Table3", "Table1", "id", "otherfk2"},
      {"apps/Northwind_ProblemsAndFixes.accdb", "Customers", "Orders", "CustomerID", "CustomerID"},
      {"apps/Northwind_ProblemsAndFixes.accdb", "Shippers", "Orders", "ShipperID", "ShipVia"},
  };
  for (const auto& c : cases) {
    auto app = open_app(fixture(c.file));
    auto rels = app->CurrentDb()->Relations();
    bool found = false;
    for (long long i = 0; i < rels->Count(); ++i) {
      auto r = rels->Item(i);
      if (r->Table() != c.table || r->ForeignTable() != c.foreign_table) continue;
      auto fields = r->Fields();
      ASSERT_EQ(fields->Count(), 1);
      EXPECT_EQ(fields->Item(0)->Name(), c.name);
      EXPECT_EQ(fields->Item(0)->ForeignName(), c.foreign_name);
      found = true;
    }
    EXPECT_TRUE(found) << c.file << " " << c.table << " <- " << c.foreign_table;
  }
}

TEST(Relations, MultiColumnGroupedInColumnOrder) {
  using tarnwick::mdb::Column;
  using tarnwick::mdb::TableData;
  using tarnwick::mdb::Value;
  TableData t;
  for (const char* c : {"ccolumn", "grbit", "icolumn", "szColumn", "szObject", "szReferencedColumn",
                        "szReferencedObject", "szRelationship"})
    t.columns.push_back(Column{c});
  auto text = [](const char* s) { return Value{false, s, "", std::nullopt}; };
  auto num = [](long long n) { return Value{false, std::to_string(n), "", n}; };
  auto add = [&](long long icol, const char* col, const char* obj, const char* refcol, const char* ref, const char* rel) {
    t.rows.push_back({num(2), num(4096), num(icol), text(col), text(obj), text(refcol), text(ref), text(rel)});
  };
  add(1, "LineNo", "Lines", "No", "Orders", "OrdersLines");
  add(0, "X", "MSysNavPaneGroupToObjects", "Id", "MSysNavPaneGroups", "nav");
  add(0, "Year", "Lines", "Year", "Orders", "OrdersLines");
  add(0, "Cust", "Orders", "Id", "Customers", "CustomersOrders");
  const auto rels = tarnwick::mdb::relations_from_table(t);
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_EQ(rels[1].name, "OrdersLines");
  EXPECT_EQ(rels[1].table, "Orders");
  EXPECT_EQ(rels[1].foreign_table, "Lines");
  ASSERT_EQ(rels[1].fields.size(), 2u);
  EXPECT_EQ(rels[1].fields[0].name, "Year");
  EXPECT_EQ(rels[1].fields[1].name, "No");
  EXPECT_EQ(rels[1].fields[1].foreign_name, "LineNo");
  EXPECT_EQ(rels[1].attributes, 4096);
}

// ---- open refusals and damaged files ----

TEST(OpenDatabase, EncryptedFilesAskForAPassword) {
  for (const char* f : {"format/db2007-enc.accdb", "format/db2013-enc.accdb", "format/db-nonstandard.accdb"}) {
    const std::string error = open_error(fixture(f));
    EXPECT_NE(lower(error).find("password"), std::string::npos) << f << ": " << error;
  }
}

// Header page 0 is RC4-masked from 0x18; the helpers set a password in it
// with the reader's own RC4.
using tarnwick::jet::rc4;

std::string with_password(std::string bytes, const std::string& password) {
  static const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  auto* b = reinterpret_cast<unsigned char*>(bytes.data());
  const bool jet3 = b[0x14] == 0;
  const size_t masked = jet3 ? 126 : 128;
  rc4(key, 4, b + 0x18, masked);
  std::memset(b + 0x42, 0, jet3 ? 20 : 40);  // the field padded with nuls
  if (jet3) {
    std::memcpy(b + 0x42, password.data(), password.size());
  } else {
    double created;
    std::memcpy(&created, b + 0x72, 8);
    uint32_t day = static_cast<uint32_t>(created);
    for (size_t i = 0; i < password.size(); ++i) {
      b[0x42 + 2 * i] = static_cast<unsigned char>(password[i]);  // UTF-16LE
      b[0x42 + 2 * i + 1] = 0;
    }
    for (size_t i = 0; i < 40; ++i) b[0x42 + i] ^= static_cast<unsigned char>(day >> (8 * (i % 4)));
  }
  rc4(key, 4, b + 0x18, masked);
  return bytes;
}

// Only the password set opens the file, in its own case; the refusal never
// shows the password tried.
TEST(OpenDatabase, DatabasePasswordInHeaderOpensWithItOnly) {
  ScratchDir dir;
  for (const char* f : {"format/queryTestV1997.mdb", "format/queryTestV2003.mdb"}) {
    const std::string copy = dir.file("pw.mdb");
    write_bytes(copy, with_password(read_bytes(fixture(f)), "sesame"));
    for (const char* given : {"", "Sesame", "sesam", "sesame "}) {
      const std::string error = open_error(copy, given);
      EXPECT_NE(lower(error).find("password"), std::string::npos) << f << " '" << given << "': " << error;
      EXPECT_EQ(error.find("sesame"), std::string::npos);
    }
    EXPECT_EQ(open_error(copy, "sesame"), "") << f;
    auto app = open_app(fixture(f));
    tarnwick::access::FileBackend backend;
    auto protected_app = backend.launch({copy});
    protected_app->OpenCurrentDatabase(copy, "sesame");
    EXPECT_EQ(protected_app->CurrentDb()->TableDefs()->Count(), app->CurrentDb()->TableDefs()->Count()) << f;
    EXPECT_EQ(query_sql(*protected_app), query_sql(*app)) << f;
    EXPECT_EQ(open_error(fixture(f)), "") << "the untouched copy opens";
  }
}

TEST(OpenDatabase, DamagedFilesFailCleanly) {
  ScratchDir dir;
  const std::string good = read_bytes(fixture("format/queryTestV2003.mdb"));
  std::mt19937 rng(42);
  std::string random_bytes(64 * 1024, '\0');
  for (auto& c : random_bytes) c = static_cast<char>(rng());
  std::string random_after_header = good;
  for (size_t i = 4096; i < random_after_header.size(); ++i) random_after_header[i] = static_cast<char>(rng());
  std::string zeroed_catalog = good;
  std::fill(zeroed_catalog.begin() + 2 * 4096, zeroed_catalog.begin() + 3 * 4096, '\0');

  struct Case {
    const char* name;
    std::string bytes;
    bool must_fail_open;
  };
  const std::vector<Case> cases = {
      {"text.mdb", "ceci n'est pas une base Access\n", true},
      {"random.mdb", random_bytes, true},
      {"empty.accdb", "", true},
      {"truncated.mdb", good.substr(0, 1000), true},
      {"header-only.mdb", good.substr(0, 3 * 4096), true},
      {"zeroed-catalog.mdb", zeroed_catalog, true},
      {"random-pages.mdb", random_after_header, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    write_bytes(path, c.bytes);
    const std::string error = open_error(path);
    if (c.must_fail_open) {
      EXPECT_FALSE(error.empty()) << c.name;
      EXPECT_EQ(lower(error).find("password"), std::string::npos) << c.name << ": " << error;
      continue;
    }
    if (!error.empty()) continue;
    // It opened: every collection either reads or fails as an automation error.
    auto app = open_app(path);
    auto db = app->CurrentDb();
    for (auto read : {+[](tarnwick::access::Database& d) { d.TableDefs(); }, +[](tarnwick::access::Database& d) { d.Relations(); },
                      +[](tarnwick::access::Database& d) { d.QueryDefs(); }}) {
      try {
        read(*db);
      } catch (const AutomationError&) {
      }
    }
  }
  EXPECT_NE(open_error(dir.file("absent.mdb")), "");
}

// ---- SaveAsText ----

TEST(SaveAsText, QueryTextFormAsUtf16File) {
  ScratchDir dir;
  auto app = open_app(fixture("format/queryTestV2010.accdb"));
  const std::string path = dir.file("SelectQuery.qry.txt");
  app->SaveAsText(1, "SelectQuery", path);
  const std::string bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string text = tarnwick::decode_to_utf8(bytes.substr(2), "UTF-16LE");
  for (const char* part : {"Operation =1\r\n", "Option =2\r\n", "Begin InputTables\r\n", "    Name =\"Table1\"\r\n",
                           "Begin Joins\r\n", "    LeftTable =\"Table1\"\r\n", "    Flag =2\r\n",
                           "dbMemo \"SQL\" =\"SELECT DISTINCT Table1.*"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_NE(text.find("(((Table2.col2)=\\\"foo\\\""), std::string::npos) << "quotes escaped";

  EXPECT_THROW(app->SaveAsText(1, "NoSuchQuery", dir.file("x.txt")), AutomationError);
  // VBA and forms come from the storage tree (tests/vba); this file has none.
  EXPECT_EQ(app->VBE()->ActiveVBProject()->VBComponents()->Count(), 0);
  EXPECT_EQ(app->CurrentProject()->AllForms()->Count(), 0);
  app->CloseCurrentDatabase();
  EXPECT_THROW(app->CurrentDb(), AutomationError);
}

// ---- long values ----

// Categories.Picture spans several pages; mdb-export (a separate reader of
// the same chain) must give the same bytes.
TEST(LongValues, OleValueReadInFull) {
  const std::string path = fixture("apps/Northwind_ProblemsAndFixes.accdb");
  FILE* p = popen(("mdb-export -b hex '" + path + "' Categories 2>/dev/null").c_str(), "r");
  ASSERT_TRUE(p);
  std::string csv;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) csv.append(buf, n);
  if (pclose(p) != 0 || csv.empty()) GTEST_SKIP() << "mdb-export not available";
  // Second line, last quoted field: the picture of category 1.
  const size_t line2 = csv.find('\n') + 1;
  const size_t end = csv.find('\n', line2);
  const std::string line = csv.substr(line2, end - line2);
  const size_t q2 = line.rfind('"'), q1 = line.rfind('"', q2 - 1);
  const std::string expected_hex = line.substr(q1 + 1, q2 - q1 - 1);

  tarnwick::mdb::Database db(path);
  const auto t = db.read_table("Categories");
  const std::string& bytes = t.at(0, "Picture").bytes;
  ASSERT_GT(bytes.size(), 8192u);
  std::string hex;
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(hex, expected_hex);
}

}  // namespace
