// Files whose content is not what an application database holds: workgroup
// information files and compiled databases, recognised by their own marks.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/mdb/compiled.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb/workgroup.hpp"

using namespace tarnwick;
using mdbtest::fixture;

namespace {

TEST(Workgroup, HeaderAccountsAndOpenRefusal) {
  const std::string path = fixture("wild/system97.mdw");
  const mdb::HeaderCheck h = mdb::check_header(path);
  EXPECT_EQ(h.status, mdb::HeaderStatus::workgroup);
  EXPECT_EQ(h.jet_version, 0);

  // MSysAccounts (mdb-export): groups Admins and Users; users admin,
  // Contour, SecurePak, SMSUser and CONTOURCDU beside the engine's Engine
  // and Creator.
  const mdb::Database db(path);
  const mdb::WorkgroupAccounts a = mdb::read_workgroup_accounts(db);
  EXPECT_EQ(a.users, 5);
  EXPECT_EQ(a.groups, 2);

  // The file backend refuses to open it as a database, saying what it is.
  access::FileBackend backend;
  auto app = backend.launch({path});
  try {
    app->OpenCurrentDatabase(path, "");
    FAIL() << "a workgroup file opened as a database";
  } catch (const access::WorkgroupFileError& e) {
    EXPECT_NE(std::string(e.what()).find("groupe de travail"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("5 utilisateur(s) et 2 groupe(s)"), std::string::npos) << e.what();
  }
}

TEST(Workgroup, DatabasesAreNotWorkgroupFiles) {
  for (const char* f : {"wild/Nwind97.mdb", "wild/Northwind2000.mdb", "wild/Margaret_fe.accdb"})
    EXPECT_EQ(mdb::check_header(fixture(f)).status, mdb::HeaderStatus::ok) << f;
}

// No fixture is a compiled file (making one needs Access): the mark is
// tested on property blocks, and its reading on the real MSysDb properties
// of plain databases.
TEST(Compiled, MarkIsTheTextTInTheDatabaseProperties) {
  auto block = [](const std::string& name, const std::string& property, const std::string& value) {
    jet::PropertyBlock b;
    b.name = name;
    b.values[property] = jet::PropertyValue{10, value};
    return b;
  };
  const auto identity = [](std::string_view raw) { return std::string(raw); };
  struct Case {
    const char* what;
    std::vector<jet::PropertyBlock> blocks;
    bool compiled;
  };
  const Case cases[] = {
      {"MDE = T", {block("", "AccessVersion", "09.50"), block("", "MDE", "T")}, true},
      {"name in other case", {block("", "mde", "T")}, true},
      {"another value", {block("", "MDE", "F")}, false},
      {"on a column, not the database", {block("Nom", "MDE", "T")}, false},
      {"no such property", {block("", "AccessVersion", "09.50")}, false},
      {"no properties", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mdb::properties_mark_compiled(c.blocks, identity), c.compiled) << c.what;

  // Stored text goes through the database's decoding (UTF-16LE in Jet 4).
  const auto utf16 = [](std::string_view raw) {
    std::string out;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) out += raw[i];
    return out;
  };
  EXPECT_TRUE(mdb::properties_mark_compiled({block("", "MDE", std::string("T\0", 2))}, utf16));
}

TEST(Compiled, PlainDatabasesOfEveryEngineAreNotCompiled) {
  for (const char* f : {"wild/Nwind97.mdb", "wild/Northwind2000.mdb", "apps/VBAExamples.accdb"}) {
    const mdb::Database db(fixture(f));
    EXPECT_FALSE(mdb::database_is_compiled(db)) << f;
    // The mark would sit in the block that holds AccessVersion: that block is read.
    bool access_version = false;
    for (const auto& row : db.jet().catalog())
      if (row.name == "MSysDb")
        for (const auto& b : db.jet().properties(row))
          if (b.name.empty() && b.values.count("AccessVersion")) access_version = true;
    EXPECT_TRUE(access_version) << f;
  }
}

}  // namespace
