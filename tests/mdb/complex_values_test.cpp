// Multi-valued and attachment columns: the hidden tables MSysComplexColumns
// names, their values as mdb-export reads them, and an attachment's file
// taken out of its stored wrapper (checked against the file kinds' own
// signatures, since mdbtools does not unwrap them).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "support.hpp"
#include "tarnwick/parsing/mdb/complex_values.hpp"
#include "tarnwick/parsing/mdb/database.hpp"

using namespace mdbtest;
namespace mdb = tarnwick::mdb;

namespace {

// mdb-export's rows of a table, fields joined by '|', without header.
std::multiset<std::string> exported(const std::string& path, const std::string& table, bool& ok) {
  FILE* p = popen(("mdb-export -H -Q -d '|' '" + path + "' '" + table + "' 2>/dev/null").c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ok = pclose(p) == 0 && !out.empty();
  } else {
    ok = false;
  }
  std::multiset<std::string> rows;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    rows.insert(out.substr(at, end - at));
  }
  return rows;
}

}  // namespace

TEST(ComplexValues, HiddenTablesOfMultiValuedColumnsHoldWhatMdbExportReads) {
  const std::string path = fixture("apps/DAOExamples_2007.accdb");
  const mdb::Database db(path);
  std::map<std::string, mdb::ComplexColumn> by_column;
  for (const auto& c : mdb::complex_columns(db)) by_column[c.table + "." + c.column] = c;
  for (const char* name : {"Customers.Attachments", "CustomersForAppend.Attachments", "tblOrderMV.Products",
                           "tblOrderMV2.Products"}) {
    ASSERT_TRUE(by_column.count(name)) << name;
    const auto& c = by_column[name];
    EXPECT_EQ(c.flat_table.rfind("f_", 0), 0u) << name;
    mdb::TableData layout;
    layout.columns = db.columns(c.flat_table);
    EXPECT_GE(layout.column_index(c.key_column), 0) << name;
  }
  // The values of tblOrderMV.Products, key and value, as mdb-export gives them.
  const auto& mv = by_column["tblOrderMV.Products"];
  std::multiset<std::string> ours;
  db.for_each_row(mv.flat_table, [&](const std::vector<mdb::Value>& row) {
    const auto layout = db.columns(mv.flat_table);
    std::string line;
    for (size_t i = 0; i < layout.size(); ++i) line += (i ? "|" : "") + row[i].text;
    ours.insert(line);
    return true;
  });
  bool ok = false;
  const auto theirs = exported(path, mv.flat_table, ok);
  if (!ok) GTEST_SKIP() << "mdb-export absent";
  EXPECT_EQ(ours.size(), 7u);
  EXPECT_EQ(ours, theirs);
}

TEST(ComplexValues, AnAttachmentsFileComesOutOfItsWrapper) {
  const mdb::Database db(fixture("apps/DAOExamples_2007.accdb"));
  std::string flat;
  for (const auto& c : mdb::complex_columns(db))
    if (c.table == "Customers" && c.column == "Attachments") flat = c.flat_table;
  ASSERT_FALSE(flat.empty());
  mdb::TableData t = db.read_table(flat);
  ASSERT_GE(t.rows.size(), 6u);
  // Each file kind's own signature at the start of the content.
  const std::map<std::string, std::string> signature = {
      {"jpg", "\xff\xd8\xff"}, {"xlsx", "PK\x03\x04"}, {"txt", ""}};
  int compressed = 0;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const std::string& stored = t.at(i, "FileData").bytes;
    const std::string type = t.at(i, "FileType").text;
    std::string content, why;
    ASSERT_TRUE(mdb::attachment_content(stored, content, why)) << t.at(i, "FileName").text << ": " << why;
    ASSERT_TRUE(signature.count(type)) << type;
    EXPECT_EQ(content.substr(0, signature.at(type).size()), signature.at(type)) << t.at(i, "FileName").text;
    if (stored[0] == 1) {
      ++compressed;
      // Customers.txt, deflated: the Customers table exported as text.
      EXPECT_EQ(type, "txt");
      EXPECT_GT(content.size(), stored.size());
      EXPECT_EQ(content.rfind("\"ID\",\"Company\",\"Last Name\",\"First Name\"", 0), 0u) << content.substr(0, 200);
    } else {
      // Raw: the content is the stored bytes after the wrapper and header.
      EXPECT_EQ(stored.substr(stored.size() - content.size()), content);
    }
  }
  EXPECT_EQ(compressed, 1);
}

TEST(ComplexValues, DamagedAttachmentsAreRefusedWithAReason) {
  auto le = [](unsigned v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
  };
  const std::string header = le(12) + le(1) + le(0);
  struct Case {
    std::string stored;
    const char* reason;
  };
  const Case cases[] = {
      {"\x00\x00\x00", "sans son en-tete"},
      {le(7) + le(4) + "abcd", "type de piece jointe inconnu"},
      {le(0) + le(100) + header + "abc", "tronquee"},
      {le(1) + le(50) + "not zlib at all", "compressee illisible"},
      {le(1) + le(0xfffffff0u) + "x", "longueur de piece jointe impossible"},
      {le(0) + le(4) + le(99), "en-tete"},
  };
  for (const auto& c : cases) {
    std::string content, why;
    EXPECT_FALSE(mdb::attachment_content(c.stored, content, why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  std::string content, why;
  ASSERT_TRUE(mdb::attachment_content(le(0) + le(15) + header + "abc", content, why)) << why;
  EXPECT_EQ(content, "abc");
}
