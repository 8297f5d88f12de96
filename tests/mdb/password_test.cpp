// The database password the consultant gives (TARNWICK_ACCESS_PASSWORD) on
// real protected files: a Jet 3 database password and three Office-encrypted
// .accdb (agile AES-128/SHA-1 and AES-256/SHA-512, standard AES-256 without
// key rounds). With the right password
// the schema stage, the object stage and the reader give the file's
// tables, objects and values; without it, or with a wrong one, both stages
// record the refusal and read nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/schema.hpp"

using namespace mdbtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

void set_password(const std::optional<std::string>& value) {
  if (value)
    tarnwick::platform::set_environment("TARNWICK_ACCESS_PASSWORD", *value, true);
  else
    tarnwick::platform::unset_environment("TARNWICK_ACCESS_PASSWORD");
}

// The setting for the life of the object, absent again afterwards.
struct PasswordSetting {
  explicit PasswordSetting(const std::optional<std::string>& value) { set_password(value); }
  ~PasswordSetting() { set_password(std::nullopt); }
};

tarnwick::ComExtractResult extract_objects(const std::string& path) {
  tarnwick::access::FileBackend backend;
  tarnwick::ExtractOptions o;
  o.backend = &backend;
  o.pause = [](double) {};
  tarnwick::NullConsole console;
  return tarnwick::extract_com(path, 30.0, console, o);
}

std::vector<std::string> kinds(const std::vector<tarnwick::ExtractError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.kind);
  return out;
}

std::vector<std::string> names(const std::vector<tarnwick::TableDefEntry>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs)
    if (d.name.rfind("MSys", 0) != 0) out.push_back(d.name);
  return out;
}

// One column of a table as texts ("<null>" for a null).
std::vector<std::string> column_texts(const tarnwick::mdb::Database& db, const std::string& table, const std::string& column) {
  const auto data = db.read_table(table);
  std::vector<std::string> out;
  for (size_t r = 0; r < data.rows.size(); ++r) {
    const auto& v = data.at(r, column);
    out.push_back(v.null ? "<null>" : v.text);
  }
  return out;
}

struct ProtectedFile {
  const char* file;
  const char* password;
  std::vector<std::string> tables;
  // One table's row count and one of its columns, as mdbtools reads them
  // (from a copy decrypted apart for the encrypted files).
  const char* table;
  long long rows;
  const char* column;
  std::vector<std::string> values;
};

const std::vector<ProtectedFile>& protected_files() {
  static const std::vector<ProtectedFile> files = {
      {"wild/Login97_password.mdb", "masino2002", {"T_Log", "T_User"}, "T_User", 3, "Name",
       {"My Manager", "Masino Sinaga", "I am Your Operator"}},
      {"format/db2007-enc.accdb", "Test123", {"Table1"}, "Table1", 1, "Field1", {"foo"}},
      {"format/db2013-enc.accdb", "1234", {"Customers"}, "Customers", 7, "Field1",
       {"Test", "Test2", "a", "<null>", "c", "d", "f"}},
      // Standard AES-256 without the SHA-1 rounds (Access's non-compatible mode).
      {"format/db-nonstandard.accdb", "password", {"Table_One"}, "Table_One", 1, "Field1", {"test"}},
  };
  return files;
}

TEST(Password, RightPasswordReadsTablesObjectsAndValues) {
  for (const auto& f : protected_files()) {
    SCOPED_TRACE(f.file);
    const std::string path = fixture(f.file);
    PasswordSetting setting(std::string(f.password));

    const tarnwick::SchemaExtractResult schema = tarnwick::extract_schema_direct(path);
    EXPECT_THAT(kinds(schema.errors), ElementsAre());
    EXPECT_THAT(schema.tables, ElementsAreArray(f.tables));
    EXPECT_EQ(schema.row_counts.at(f.table), f.rows);
    EXPECT_FALSE(schema.columns.at(f.table).empty());

    const tarnwick::ComExtractResult objects = extract_objects(path);
    EXPECT_THAT(kinds(objects.errors), ElementsAre());
    EXPECT_THAT(names(objects.tabledefs), ElementsAreArray(f.tables));
    EXPECT_TRUE(objects.com_time_s.has_value());

    const tarnwick::mdb::Database db(path, f.password);
    EXPECT_THAT(column_texts(db, f.table, f.column), ElementsAreArray(f.values));
  }
}

std::vector<std::pair<std::string, std::string>> errors_of(const std::vector<tarnwick::ExtractError>& errors) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : errors) out.emplace_back(e.kind, e.message);
  return out;
}

// What opening with the reader throws, "" when it opens.
std::string reader_error(const std::string& path, const std::string& password) {
  try {
    tarnwick::mdb::Database db(path, password);
  } catch (const tarnwick::mdb::MdbError& e) {
    return e.what();
  }
  return "";
}

// Absent, wrong (also one character off, or the right one in another case):
// the schema and the objects are refused exactly as without the setting (so
// no text depends on the password tried), and the reader opens nothing, not
// even the Jet 3 pages it could read unmasked.
TEST(Password, MissingOrWrongPasswordReadsNothing) {
  for (const auto& f : protected_files()) {
    const std::string path = fixture(f.file);
    const tarnwick::SchemaExtractResult bare_schema = tarnwick::extract_schema_direct(path);
    const tarnwick::ComExtractResult bare_objects = extract_objects(path);
    const std::string bare_reader = reader_error(path, "");
    EXPECT_THAT(kinds(bare_schema.errors), ElementsAre("password_protected")) << f.file;
    EXPECT_THAT(kinds(bare_objects.errors), ElementsAre("password_protected")) << f.file;
    EXPECT_NE(bare_reader.find("password"), std::string::npos) << f.file << ": " << bare_reader;

    const std::string right = f.password;
    std::string other_case = right;
    for (auto& c : other_case) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::vector<std::string> cases = {"", "sesame", right.substr(0, right.size() - 1), right + "0"};
    if (other_case != right) cases.push_back(other_case);
    for (const auto& password : cases) {
      SCOPED_TRACE(std::string(f.file) + " with '" + password + "'");
      PasswordSetting setting(password);

      const tarnwick::SchemaExtractResult schema = tarnwick::extract_schema_direct(path);
      EXPECT_EQ(errors_of(schema.errors), errors_of(bare_schema.errors));
      EXPECT_TRUE(schema.tables.empty());
      EXPECT_TRUE(schema.columns.empty());

      const tarnwick::ComExtractResult objects = extract_objects(path);
      EXPECT_EQ(errors_of(objects.errors), errors_of(bare_objects.errors));
      EXPECT_TRUE(objects.tabledefs.empty());
      EXPECT_FALSE(objects.com_time_s.has_value());

      EXPECT_EQ(reader_error(path, password), bare_reader);
    }
  }
}

}  // namespace

namespace {

// Standard (AES-128) and RC4 CryptoAPI (40-bit) encryption, on copies of a
// plain fixture encrypted apart (tests/fixtures/encrypted): with the
// password, every value reads as in the plain file; a password one
// character off, or in another case, opens nothing.
TEST(Password, StandardAndRc4EncryptionReadAsThePlainFile) {
  const tarnwick::mdb::Database plain(fixture("format/compIndexTestV2010.accdb"));
  const auto expected = plain.read_table("Table1");
  ASSERT_FALSE(expected.rows.empty());
  struct Case {
    const char* file;
    const char* password;
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"standard-aes128.accdb", "Clé 2007", {"", "Clé 200", "clé 2007", "Cle 2007", "Pâques 40"}},
      {"rc4-cryptoapi.accdb", "Pâques 40", {"", "Pâques 4", "PÂQUES 40", "Paques 40", "Clé 2007"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(TARNWICK_TEST_DATA) + "/encrypted/" + c.file;
    const auto header = tarnwick::mdb::check_header(path, c.password);
    EXPECT_EQ(header.status, tarnwick::mdb::HeaderStatus::ok);
    EXPECT_TRUE(header.password_accepted);
    const tarnwick::mdb::Database db(path, c.password);
    const auto got = db.read_table("Table1");
    ASSERT_EQ(got.rows.size(), expected.rows.size());
    for (size_t r = 0; r < got.rows.size(); ++r)
      for (const auto& col : expected.columns) {
        EXPECT_EQ(got.at(r, col.name).text, expected.at(r, col.name).text) << "row " << r << " " << col.name;
        EXPECT_EQ(got.at(r, col.name).null, expected.at(r, col.name).null) << "row " << r << " " << col.name;
      }
    for (const auto& wrong : c.refused) {
      EXPECT_EQ(tarnwick::mdb::check_header(path, wrong).status, tarnwick::mdb::HeaderStatus::office_encrypted) << wrong;
      EXPECT_THROW(tarnwick::mdb::Database(path, wrong), tarnwick::mdb::MdbError) << wrong;
    }
    // The accented password through the setting (UTF-16 in a Windows
    // environment) reaches the reader intact.
    PasswordSetting setting(std::string(c.password));
    const tarnwick::SchemaExtractResult schema = tarnwick::extract_schema_direct(path);
    EXPECT_THAT(kinds(schema.errors), ElementsAre());
    EXPECT_THAT(schema.tables, ElementsAre("Table1"));
  }
}

}  // namespace
