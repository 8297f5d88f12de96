// The schema stage read directly from the file gives the records the ODBC
// path gives (through the mdbtools driver and its fix-ups) on every fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

std::string describe(const SchemaExtractResult& r) {
  std::ostringstream o;
  for (const auto& t : r.tables) {
    o << "table " << t << " rows " << (r.row_counts.count(t) && r.row_counts.at(t) ? *r.row_counts.at(t) : -1) << "\n";
    if (r.columns.count(t))
      for (const auto& c : r.columns.at(t))
        o << "  col " << c.ordinal << " " << c.name << " " << c.type << " " << c.size.value_or(-1) << " "
          << (c.nullable ? (*c.nullable ? "null" : "notnull") : "?") << " "
          << (c.facts ? json_text(to_json(*c.facts)) : "-") << "\n";
    if (r.indexes.count(t))
      for (const auto& x : r.indexes.at(t))
        o << "  idx " << x.name << " " << x.column << (x.unique ? " unique" : "") << (x.primary.value_or(false) ? " primary" : "")
          << "\n";
  }
  for (const auto& [name, f] : r.relations)
    o << "relation " << name << " " << f.enforced << f.cascade_update << f.cascade_delete << "\n";
  for (const auto& x : r.objects)
    o << "object " << x.kind << " " << x.name << " " << x.date_created.value_or("-") << " " << x.date_updated.value_or("-")
      << " " << x.query_type.value_or("-") << "\n";
  for (const auto& e : r.errors) o << "error " << e.kind << "\n";
  return o.str();
}

SchemaExtractResult with_reader(const char* reader, const std::string& path) {
  ::setenv("TARNWICK_SCHEMA_READER", reader, 1);
  SchemaExtractResult r = extract_schema(path);
  ::unsetenv("TARNWICK_SCHEMA_READER");
  return r;
}

TEST(SchemaDirect, SameRecordsAsOdbcOnEveryFixture) {
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(TARNWICK_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".mdb" && ext != ".accdb")) continue;
    SCOPED_TRACE(e.path().string());
    const std::string odbc = describe(with_reader("odbc", e.path().string()));
    const std::string direct = describe(with_reader("direct", e.path().string()));
    EXPECT_EQ(direct, odbc);
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(SchemaDirect, ChoiceOfReader) {
  struct Case {
    const char* setting;
    bool registered, mdbtools;
    SchemaReader want;
  } cases[] = {
      {"odbc", false, false, SchemaReader::odbc},      {"ODBC", true, true, SchemaReader::odbc},
      {"direct", true, false, SchemaReader::direct},   {nullptr, true, false, SchemaReader::odbc},
      {nullptr, false, false, SchemaReader::direct},   {nullptr, true, true, SchemaReader::direct},
      {"auto", true, false, SchemaReader::odbc},       {"bogus", false, false, SchemaReader::direct},
  };
  for (const auto& c : cases)
    EXPECT_EQ(schema_reader_choice(c.setting, c.registered, c.mdbtools), c.want)
        << (c.setting ? c.setting : "(unset)") << " " << c.registered << c.mdbtools;
}

}  // namespace
