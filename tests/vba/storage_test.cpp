// The storage tree itself: rows of MSysAccessStorage, container directories
// and the compound file of Access 2000 databases, sound and damaged.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"
#include "vba_test_util.hpp"

namespace fs = std::filesystem;
using namespace tarnwick::mdb;
using namespace vba_test;

namespace {

// Rows read as id, parent id, name, type and data. Row 1 is its own parent and so the root. Rows
// 20 and 21 name each other as parent, so no path from the root reaches them.
TEST(StorageTree, BuiltFromRowsInIdOrderIgnoringUnreachableRows) {
  std::vector<StorageRecord> rows = {
      {5, 1, "Forms", 1, ""},       {1, 1, "MSysAccessStorage_ROOT", 1, ""}, {9, 5, "\x03" "DirData", 2, "abc"},
      {7, 5, "0", 1, ""},           {8, 7, "Blob", 2, "xyz"},                {20, 21, "Lost", 1, ""},
      {21, 20, "Cycle", 1, ""},     {3, 1, "VBA", 1, ""},
  };
  StorageNode root = storage_tree_from_records(rows);
  ASSERT_EQ(root.children.size(), 2u);
  // VBA is listed last, but its id 3 sorts before the 5 of Forms.
  EXPECT_EQ(root.children[0].name, "VBA");
  // The lower-case path finds "Forms", "0", "Blob": lookup ignores case.
  EXPECT_EQ(storage_find(root, "forms/0/blob")->data, "xyz");
  EXPECT_EQ(storage_find(root, "Forms/DirData")->data, "abc");  // control byte ignored
  EXPECT_EQ(storage_find(root, "Forms/1"), nullptr);

  // Index 1 is the root row, which 5 and 3 still name as their parent.
  rows.erase(rows.begin() + 1);
  EXPECT_THROW(storage_tree_from_records(rows), StorageFormatError);  // no root
}

TEST(StorageTree, ContainerDirectory) {
  // The length byte is the name's UTF-16 size plus four: "Clien" takes 10 bytes, giving 14. The
  // number after the name becomes the entry's storage, as decimal text.
  const std::string dir = le(0, 4) + "\x04" + std::string(1, static_cast<char>(4 + 10)) + utf16("Clien") + le(3, 4) +
                          "\x04" + std::string(1, static_cast<char>(4 + 4)) + utf16("Ab") + le(12, 4);
  std::vector<StorageEntry> e = parse_storage_dir(dir);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].name, "Clien");
  EXPECT_EQ(e[0].storage, "3");
  EXPECT_EQ(e[1].storage, "12");
  // In turn: too short for the leading four bytes, last number cut by a byte, and a length of 2,
  // below the minimum of four.
  for (const std::string& bad : {std::string("\0\0", 2), dir.substr(0, dir.size() - 1), le(0, 4) + "\x04\x02"})
    EXPECT_THROW(parse_storage_dir(bad), StorageFormatError);
}

TEST(StorageTree, CompoundFileSoundAndDamaged) {
  const fs::path path = fs::path(TARNWICK_FIXTURES) / "format" / "db-enc.mdb";
  // Through the file backend's reader, as the extraction reads it.
  tarnwick::mdb::Database db(path.string());
  ASSERT_TRUE(db.has_table("MSysAccessObjects"));
  StorageNode root = read_access_storage(db);
  EXPECT_EQ(root.name, "Root Entry");
  EXPECT_NE(storage_find(root, "VBA"), nullptr);

  std::vector<std::pair<long long, std::string>> chunks;
  for (const StorageRow& row : storage_read_rows(db, "MSysAccessObjects", {"ID", "Data"})) {
    long long id = 0;
    // Little-endian bytes are folded from the last one down: 2C 01 gives 1, then 256 + 0x2C = 300.
    for (size_t i = row[0]->size(); i-- > 0;) id = (id << 8) | static_cast<unsigned char>((*row[0])[i]);
    chunks.emplace_back(id, row[1].value_or(""));
  }
  const std::string cfb = storage_join_object_chunks(chunks);
  ASSERT_NO_THROW(parse_compound_file(cfb));
  std::string bad_shift = cfb;
  // This header field is the sector size as a power of two; 20 would mean 1 MiB sectors.
  bad_shift[0x1E] = 20;
  std::string looping_directory = cfb;  // the directory's first sector chained to itself in the FAT
  {
    auto u32 = [&](size_t off) {
      return static_cast<uint32_t>(static_cast<unsigned char>(cfb[off])) | (static_cast<unsigned char>(cfb[off + 1]) << 8) |
             (static_cast<unsigned char>(cfb[off + 2]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(cfb[off + 3])) << 24);
    };
    const uint32_t dir_sector = u32(0x30), fat_sector = u32(0x4C);
    // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512. With the FAT in
    // sector 0 and the directory in sector 1, the entry is at 516.
    const size_t entry = (fat_sector + 1) * 512 + 4 * dir_sector;
    looping_directory.replace(entry, 4, le(dir_sector, 4));
  }
  for (const std::string& bad : {cfb.substr(0, 100), "x" + cfb.substr(1), cfb.substr(0, 1024), bad_shift, looping_directory})
    EXPECT_THROW(parse_compound_file(bad), StorageFormatError);
}

}  // namespace
