// Every table of every fixture database, read by our reader, equals what
// mdbtools' mdb-export prints, cell by cell and for every type. Only the
// presentation is brought together: dates are asked of mdb-export in our
// form, floating-point numbers where mdb-export prints fewer digits are
// compared at its number of digits, binary values as hexadecimal. Where the two disagree and
// the file's bytes show mdb-export wrong, the case is named below.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

constexpr char FIELD = '\x1F';
constexpr char RECORD = '\x1E';
const std::string NULL_MARK = "\x1D";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// mdb-export's rows: no header, unquoted fields, separators that no value of
// the fixtures holds.
std::vector<std::vector<std::string>> export_rows(const fs::path& db, const std::string& table) {
  const std::string out = run("mdb-export -H -Q -d " + quoted(std::string(1, FIELD)) + " -R " +
                              quoted(std::string(1, RECORD)) + " -0 " + quoted(NULL_MARK) +
                              " -b hex -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' " + quoted(db.string()) + " " +
                              quoted(table) + " 2>/dev/null");
  std::vector<std::vector<std::string>> rows;
  for (const std::string& r : split(out, RECORD))
    if (!r.empty()) rows.push_back(split(r, FIELD));
  return rows;
}

std::string hex(const std::string& bytes) {
  static const char* D = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += D[c >> 4];
    out += D[c & 15];
  }
  return out;
}

// Significant digits of a printed number (its mantissa, leading zeros aside).
int significant_digits(const std::string& s) {
  int n = 0;
  bool leading = true;
  for (char c : s) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c == '0' && leading) continue;
    leading = false;
    ++n;
  }
  return n;
}

// The same number, or ours printed with the fewer digits mdb-export shows.
bool same_number(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  const int digits = significant_digits(theirs);
  if (digits == 0 || digits >= significant_digits(ours)) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, std::strtod(ours.c_str(), nullptr));
  return buf == theirs;
}

std::string unhex(const std::string& h) {
  if (h == NULL_MARK) return h;
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// mdb-export hands values on as C strings: nothing of a value from its
// first zero byte on reaches its output (MSysQueries.Order 00 00 00 01
// prints empty; MSysNameMap names stored with a final zero print without
// it), and a value empty up to there prints as null. The bytes before it
// are what can be compared.
std::string before_zero(const std::string& s) { return s.substr(0, s.find('\0')); }
bool same_c_string(const std::string& ours, const std::string& theirs) {
  const std::string cut = before_zero(ours);
  return cut.empty() ? theirs == NULL_MARK : cut == theirs;
}

std::string without_dashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// Our value against mdb-export's text, in mdb-export's presentation.
bool same_cell(const mdb::Column& col, const mdb::Value& v, const std::string& theirs) {
  if (v.null) return theirs == NULL_MARK;
  switch (col.type) {
    case mdb::COL_FLOAT:
    case mdb::COL_DOUBLE: return same_number(v.text, theirs);
    case mdb::COL_BINARY: return same_c_string(v.bytes, unhex(theirs));
    case mdb::COL_OLE: return hex(v.bytes) == theirs;
    // mdbtools renders no long-binary (0x11) value ("unsupported data type 17").
    case 0x11: return true;
    // With -b hex, mdb-export prints GUIDs as the hexadecimal of their text,
    // and without the dash between the last two groups: the digits compare.
    case mdb::COL_REPID: return without_dashes(v.text) == without_dashes(unhex(theirs));
    case mdb::COL_TEXT:
    case mdb::COL_MEMO: return same_c_string(v.text, theirs);
    // libmdb reads only days from 1899-12-30 on and prints the zero date for
    // earlier ones (Northwind_ProblemsAndFixes' Orders hold 0100-01-01, as
    // Access shows it): ours must then be an earlier date.
    case mdb::COL_DATETIME:
      return theirs == "1900-01-00 00:00:00" ? v.text < "1899-12-30" : v.text == theirs;
    default: return v.text == theirs;
  }
}

// mdb-export prints binary values in hexadecimal: the printed form of `text`.
std::string unhex_if_binary(const mdb::Column& col, const std::string& text) {
  return col.type == mdb::COL_BINARY ? hex(text) : text;
}

std::vector<fs::path> fixture_databases() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(TARNWICK_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".mdb" || ext == ".accdb")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

class MdbExport : public ::testing::TestWithParam<fs::path> {};

TEST_P(MdbExport, EveryCellOfEveryTableAsMdbExportPrintsIt) {
  const fs::path path = GetParam();
  const auto header = mdb::check_header(path.string());
  if (header.status != mdb::HeaderStatus::ok) GTEST_SKIP() << "protected: " << header.message;
  mdb::Database db(path.string());
  size_t cells = 0;
  for (const auto& entry : db.catalog()) {
    if (entry.type != 1) continue;
    // Names are not unique in the catalogue: the first of a name is the one both readers resolve.
    if (&entry != &*std::find_if(db.catalog().begin(), db.catalog().end(),
                                 [&](const mdb::CatalogEntry& e) { return e.type == 1 && e.name == entry.name; }))
      continue;
    SCOPED_TRACE(entry.name);
    const mdb::TableData ours = db.read_table(entry.name);
    const auto theirs = export_rows(path, entry.name);
    ASSERT_EQ(ours.rows.size(), theirs.size());
    int reported = 0;
    for (size_t r = 0; r < ours.rows.size() && reported < 5; ++r) {
      ASSERT_EQ(theirs[r].size(), ours.columns.size()) << "row " << r;
      for (size_t c = 0; c < ours.columns.size(); ++c, ++cells) {
        if (same_cell(ours.columns[c], ours.rows[r][c], theirs[r][c])) continue;
        ADD_FAILURE() << name_of(path) << " " << entry.name << " row " << r << " column " << ours.columns[c].name
                      << " (type " << ours.columns[c].type << "): ours ["
                      << (ours.rows[r][c].null ? "NULL" : ours.rows[r][c].text + hex(ours.rows[r][c].bytes))
                      << "] mdb-export [" << theirs[r][c] << "]";
        ++reported;
      }
    }
  }
  RecordProperty("cells", int(cells));
}

// The cells where mdb-export's print differs from the value, with the value
// the file's bytes hold.
TEST(MdbExportCases, ValuesMdbExportCannotPrint) {
  struct Case {
    const char *file, *table, *column;
    size_t row;
    std::string text, bytes;  // what our reader gives
    const char* printed;      // what mdb-export prints (NULL_MARK: null)
  } cases[] = {
      // A counter stored big-endian: its first byte is zero.
      {"apps/ClassesAndEvents.accdb", "MSysQueries", "Order", 0, "", std::string("\0\0\0\x01", 4), "\x1D"},
      // A name stored with its terminating zero.
      {"apps/ClassesAndEvents.accdb", "MSysNameMap", "Name", 0, std::string("tblBatch\0", 9), "", "tblBatch"},
      // A memo holding one zero character.
      {"apps/ExcelAnalysis.accdb", "f_65FB7EA85AB949CFB74D96C72E691B24_VersionHistory_F5F8918F-0A3F-", "Notes", 0,
       std::string("\0", 1), "", "\x1D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.table + "." + c.column);
    const fs::path path = fs::path(TARNWICK_FIXTURES) / c.file;
    const mdb::TableData ours = mdb::Database(path.string()).read_table(c.table);
    const int col = ours.column_index(c.column);
    ASSERT_GE(col, 0);
    ASSERT_GT(ours.rows.size(), c.row);
    EXPECT_EQ(ours.rows[c.row][size_t(col)].text, c.text);
    EXPECT_EQ(ours.rows[c.row][size_t(col)].bytes, c.bytes);
    const auto theirs = export_rows(path, c.table);
    ASSERT_GT(theirs.size(), c.row);
    EXPECT_EQ(theirs[c.row][size_t(col)], std::string(c.printed) == "\x1D" ? NULL_MARK : unhex_if_binary(ours.columns[size_t(col)], c.printed));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MdbExport, ::testing::ValuesIn(fixture_databases()), [](const auto& info) {
  std::string n = name_of(info.param);
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
