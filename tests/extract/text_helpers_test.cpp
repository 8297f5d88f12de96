// Link classification, file names, DAO type names, SaveAsText decoding and
// progress lines of the object extraction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tarnwick/parsing/com_layer.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::com_layer;

namespace {

// One connect string with the three values expected for it. source_kind is optional because a
// local table has no kind at all, which is not the same as an empty one.
struct LinkCase {
  std::string connect;
  std::string link_type;
  std::optional<std::string> source_kind;
  std::string source_db;
};

TEST(ClassifyLink, Table) {
  // Key and extension match in either case and blanks around a piece are dropped, so ";
  // database=C:\Old\Base.MDB ; " still counts as Access. An ODBC link with a DSN gives
  // "DSN=.../DATABASE=...", keeping the second half even when it is empty; without a DSN only the
  // database value is left. For Text links the extension decides: the bare folder C:\Imports gives
  // "Autre".
  const std::vector<LinkCase> cases = {
      {"", "local", std::nullopt, ""},
      {";DATABASE=S:\\Data\\Stock.accdb", "linked_accdb", "Access", "S:\\Data\\Stock.accdb"},
      {"; database=C:\\Old\\Base.MDB ; ", "linked_accdb", "Access", "C:\\Old\\Base.MDB"},
      {";DATABASE = C:\\Old\\Base.mdb", "linked_other", "Autre", ";DATABASE = C:\\Old\\Base.mdb"},  // no "DATABASE=" piece
      {"ODBC;DSN=Ventes;DATABASE=ERP;", "linked_odbc", "ODBC", "DSN=Ventes/DATABASE=ERP"},
      {"ODBC;DSN=Ventes;", "linked_odbc", "ODBC", "DSN=Ventes/DATABASE="},
      {"ODBC;DRIVER=SQL Server;SERVER=srv1", "linked_odbc", "ODBC", ""},
      {"odbc;DSN=;DATABASE=ERP", "linked_odbc", "ODBC", "ERP"},  // an empty DSN counts as none
      {"Excel 12.0 Xml;HDR=YES;DATABASE=C:\\In\\Tarifs.xlsx", "linked_other", "Excel", "C:\\In\\Tarifs.xlsx"},
      {"Excel 8.0;DATABASE=C:\\In\\Old.XLS", "linked_other", "Excel", "C:\\In\\Old.XLS"},
      {"Excel 12.0 Macro;DATABASE=C:\\In\\M.xlsm", "linked_other", "Excel", "C:\\In\\M.xlsm"},
      {"Text;DATABASE=C:\\Imports\\clients.csv", "linked_other", "Texte", "C:\\Imports\\clients.csv"},
      {"Text;DATABASE=C:\\Imports\\a.TXT", "linked_other", "Texte", "C:\\Imports\\a.TXT"},
      {"Text;DATABASE=C:\\Imports", "linked_other", "Autre", "C:\\Imports"},
      {"dBASE IV;", "linked_other", "Autre", "dBASE IV;"},
      {"MS Access;PWD=x;DATABASE=a=b.accdb", "linked_accdb", "Access", "a=b.accdb"},  // value after the first '='
  };
  for (const auto& c : cases) {
    // Adds the connect string to each failure message below, which would otherwise not tell the
    // row.
    SCOPED_TRACE(c.connect);
    const LinkClass got = _classify_link(c.connect);
    EXPECT_EQ(got.link_type, c.link_type);
    EXPECT_EQ(got.source_kind, c.source_kind);
    EXPECT_EQ(got.source_db, c.source_db);
  }
}

TEST(SanitizeFilename, Table) {
  // Each forbidden character becomes one underscore, while inner blanks stay: "2023: bilan?" gives
  // "2023_ bilan_". Blanks and dots are stripped from both ends, and a name with nothing left gets
  // the fixed fallback, so the result is not empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ventes/2023: bilan?", "Ventes_2023_ bilan_"},
      {"a\\b*c\"d<e>f|g\rh\ni\tj", "a_b_c_d_e_f_g_h_i_j"},
      {"  .Requête. ", "Requête"},
      {" . ", "_unnamed_"},
      {"", "_unnamed_"},
      {std::string(130, 'x'), std::string(120, 'x')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(_sanitize_filename(in), want) << in;
  // 120 characters, not bytes: accented letters are never cut in half.
  std::string accents;
  // In UTF-8 this letter takes two bytes, so the input is 260 bytes and the expected result 240. A
  // limit counted in bytes would keep only 60 letters.
  for (int i = 0; i < 130; ++i) accents += "é";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "é";
  EXPECT_EQ(_sanitize_filename(accents), want);
}

TEST(DaoTypeName, KnownAndUnknownCodes) {
  // A code without a name gives "DAO_" plus the number instead of an error. 13 and 14 are gaps
  // between known codes, so a plain range check would not do.
  const std::vector<std::pair<long long, std::string>> cases = {
      {1, "BOOLEAN"}, {4, "LONG"},  {8, "DATETIME"},  {10, "TEXT"},     {12, "MEMO"}, {15, "GUID"},
      {16, "BIGINT"}, {20, "DECIMAL"}, {23, "TIMESTAMP"}, {13, "DAO_13"}, {14, "DAO_14"}, {24, "DAO_24"},
      {0, "DAO_0"},   {109, "DAO_109"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(_dao_type_name(code), name) << code;
}

class SaveTextDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("savetext_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Every call overwrites the same file, so a returned path holds the latest bytes only. Binary
  // mode stops newline translation, and the temporary stream is closed at the end of its
  // statement, before the path is handed out.
  std::string write(const std::string& bytes) {
    const auto p = (dir_ / "f.txt").string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(SaveTextDecode, Table) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Rows with zero bytes give an explicit length, as a string built from a plain literal would
  // stop at the first zero. Literals are split after "\xFE" because a following C or A would be
  // read as part of the hex escape. In the row without mark, the pair D, E (0x44, 0x45) reads as
  // U+4544, hence \xE4\x95\x84.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"empty", "", ""},
      {"utf-16le mark", std::string("\xFF\xFE" "C\0" "\xE9\0", 6), "C\xC3\xA9"},
      {"utf-16be mark", std::string("\xFE\xFF\0C\0\xE9", 6), "C\xC3\xA9"},
      {"utf-8 mark", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {"utf-8 mark, bad byte replaced", "\xEF\xBB\xBF" "a\xFF" "b", "a" + fffd + "b"},
      {"utf-16le mark, odd byte replaced", std::string("\xFF\xFE" "A\0B", 5), "A" + fffd},
      // 10 bytes, 3 zero, no mark: more than 20 % zeros, read as UTF-16LE
      {"zeros without mark", std::string("A\0B\0C\0DEFG", 10), "ABC\xE4\x95\x84\xE4\x9D\x86"},
      // 1 zero in 10 bytes (10 %): not UTF-16
      {"few zeros", std::string("ABCDEFGHI\0", 10), std::string("ABCDEFGHI\0", 10)},
      {"plain utf-8", "Requ\xC3\xAAte", "Requ\xC3\xAAte"},
      {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      // 0x81 is unassigned in Windows-1252: the whole text falls to ISO-8859-1
      {"iso-8859-1", "\xE9\x81", "\xC3\xA9\xC2\x81"},
  };
  for (const auto& [what, bytes, want] : cases) EXPECT_EQ(_decode_savetext_file(write(bytes)), want) << what;
}

TEST_F(SaveTextDecode, UnreadableFileGivesTheErrorText) {
  const std::string got = _decode_savetext_file((dir_ / "missing.txt").string());
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The text between
  // prefix and bracket is left unchecked.
  EXPECT_EQ(got.rfind("[ERREUR lecture: ", 0), 0u) << got;
  EXPECT_EQ(got.back(), ']');
}

TEST(Progress, LinesWhenDue) {
  CaptureConsole console;
  _progress_start("forms", 60, console);
  // With a step of 25, lines are due at 25 and 50, and at 60 because it is the last item. 25/60 is
  // 41.7 %, shown as 42.
  for (long long i = 1; i <= 60; ++i) _progress("forms", i, 60, 25, console);
  EXPECT_EQ(console.out_text(),
            "    > forms: 0/60\n"
            "    > forms: 25/60  (42%)\n"
            "    > forms: 50/60  (83%)\n"
            "    > forms: 60/60  (100%)\n");

  CaptureConsole halves;  // 1/8 = 12.5 % and 5/8 = 62.5 %: halves go to even
  // 3/8 = 37.5 % goes up to 38, the even neighbour, while the other two go down; rounding halves
  // up would give 13 and 63.
  for (long long i : {1, 3, 5}) _progress("macros", i, 8, 1, halves);
  EXPECT_EQ(halves.out_text(),
            "    > macros: 1/8  (12%)\n"
            "    > macros: 3/8  (38%)\n"
            "    > macros: 5/8  (62%)\n");

  CaptureConsole none;
  // A total of zero prints neither the start line nor a 0/0 line, so no percentage is worked out
  // from it.
  _progress_start("queries", 0, none);
  _progress("queries", 0, 0, 50, none);
  EXPECT_TRUE(none.lines().empty());
}

}  // namespace
