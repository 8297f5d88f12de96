// A calculated column read through the whole reader: a copy of a fixture
// whose text column is marked calculated (extended flags 0xC0 in its column
// entry) and whose stored value is replaced, in place and at the same
// length, by a result under the header Access writes. No fixture holds a
// calculated column of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/mdb/database.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(Calculated, StoredResultReadAsItsTypeThroughTheRows) {
  const fs::path dir = fs::temp_directory_path() / ("tw-calculated-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "calc.accdb";
  fs::copy_file(fs::path(TARNWICK_FIXTURES) / "apps/DAOExamples_2007.accdb", copy, fs::copy_options::overwrite_existing);
  std::string file = read_all(copy);

  // ContractEmployees.Address: its column entry in the table definition.
  uint32_t tdef_page = 0;
  int number = -1;
  {
    mdb::Database db(copy.string());
    for (const auto& e : db.catalog())
      if (e.type == 1 && e.name == "ContractEmployees") tdef_page = uint32_t(e.table_page);
    ASSERT_NE(tdef_page, 0u);
    for (const auto& c : db.jet().table_def(tdef_page).columns)
      if (c.name == "Address") number = c.number;
    ASSERT_GE(number, 0);
  }
  const size_t page_size = 4096, base = size_t(tdef_page) * page_size;
  const std::string_view page = std::string_view(file).substr(base, page_size);
  const size_t ncols = jet::u16(page, 45), nridx = jet::u32(page, 51);
  size_t entry = 0;
  for (size_t i = 0, pos = 63 + nridx * 12; i < ncols && pos + 25 <= page.size(); ++i, pos += 25)
    if (jet::u8(page, pos) == 0x0A && jet::u16(page, pos + 5) == number) entry = pos;
  ASSERT_NE(entry, 0u);
  file[base + entry + 16] = char(0xC0);

  // Its value "507 - 20th Ave. E.\r\nApt. 2A" (compressed text, 28 bytes)
  // becomes the result "OK" under the calculated header, at the same length.
  const std::string stored = "\xFF\xFE" "507 - 20th Ave. E.\r\nApt. 2A";
  std::string wrapped(16, '\x11');
  wrapped += std::string("\x04\0\0\0", 4);
  wrapped += "\xFF\xFE" "OK";
  wrapped.resize(stored.size(), '\0');
  size_t replaced = 0;
  for (size_t at = file.find(stored); at != std::string::npos; at = file.find(stored, at + 1), ++replaced)
    file.replace(at, stored.size(), wrapped);
  ASSERT_GT(replaced, 0u);
  write_all(copy, file);

  mdb::Database db(copy.string());
  const mdb::TableData t = db.read_table("ContractEmployees");
  const int address = t.column_index("Address");
  ASSERT_GE(address, 0);
  bool seen = false;
  for (const auto& row : t.rows)
    if (row[size_t(address)].text == "OK") seen = true;
  EXPECT_TRUE(seen);
  // The rest of the table reads as before.
  EXPECT_EQ(t.rows.size(), 9u);
  fs::remove_all(dir);
}

}  // namespace
