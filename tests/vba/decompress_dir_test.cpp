// MS-OVBA decompression and the dir records: known encodings, and malformed
// input that must fail cleanly for the module concerned.
#include <gtest/gtest.h>

#include "tarnwick/parsing/mdb/vba_decompress.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"
#include "vba_test_util.hpp"

using namespace tarnwick::mdb;
using namespace vba_test;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(VbaDecompress, DecodesLiteralsCopyTokensAndRawChunks) {
  // Flag bytes with literal tokens only (Microsoft's own example).
  EXPECT_EQ(vba_decompress(bytes({0x01, 0x19, 0xB0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j', 'k', 'l',
                                  'm', 'n', 'o', 'p', 0x00, 'q', 'r', 's', 't', 'u', 'v', '.'})),
            "abcdefghijklmnopqrstuv.");
  // "abc" then a copy token (offset 3, length 6) overlapping its own output.
  EXPECT_EQ(vba_decompress(bytes({0x01, 0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20})), "abcabcabc");
  // Uncompressed chunk: 4096 bytes as they are, then a second, compressed chunk
  // whose copy tokens count offsets from its own start.
  std::string raw(4096, 'r');
  raw[0] = 'X';
  std::string c = "\x01" + le(0x3FFF, 2) + raw + bytes({0x05, 0xB0, 0x08, 'x', 'y', 'z', 0x00, 0x20});
  EXPECT_EQ(vba_decompress(c), raw + "xyzxyz");
  // The offset width grows with the position in the chunk: after 17 bytes a
  // token has 5 offset bits (offset 17 = 0b10000 << 11, length 3).
  std::string seventeen = "ABCDEFGHIJKLMNOPQ";
  std::string body = std::string(1, '\0') + seventeen.substr(0, 8) + std::string(1, '\0') + seventeen.substr(8, 8) +
                     std::string(1, '\x02') + "Q" + le(0x8000, 2);
  EXPECT_EQ(vba_decompress("\x01" + le(0xB000 | (body.size() - 1), 2) + body), seventeen + "ABC");
  EXPECT_EQ(vba_decompress("\x01"), "");
  EXPECT_EQ(vba_decompress(literal_container(std::string(9000, 'z'))), std::string(9000, 'z'));
}

TEST(VbaDecompress, MalformedContainersFailCleanly) {
  struct Case {
    const char* what;
    std::string input;
  };
  const Case cases[] = {
      {"empty", ""},
      {"wrong signature byte", bytes({0x02, 0x05, 0xB0})},
      {"half a chunk header", bytes({0x01, 0x05})},
      {"chunk signature bits not 011", bytes({0x01, 0x05, 0x80, 0x08, 'a', 'b', 'c', 0x03, 0x20})},
      {"chunk longer than the input", bytes({0x01, 0x40, 0xB0, 0x00, 'a'})},
      {"copy token before any byte", bytes({0x01, 0x02, 0xB0, 0x01, 0x00, 0x00})},
      {"copy offset beyond the chunk start", bytes({0x01, 0x03, 0xB0, 0x02, 'a', 0x00, 0x10})},
      {"copy token cut in half", bytes({0x01, 0x02, 0xB0, 0x02, 'a', 0x00})},
      {"chunk growing past 4096 bytes", bytes({0x01, 0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F})},
  };
  for (const Case& c : cases) EXPECT_THROW(vba_decompress(c.input), StorageFormatError) << c.what;
}

TEST(VbaDir, ReadsCodePageModulesAndTheirKinds) {
  const std::string dir = dir_head(2, 1252) + dir_module("Module1", 120, true) + dir_module("Form_Clients", 0, false) + dir_end();
  VbaDirInfo info = parse_vba_dir(dir);
  EXPECT_EQ(info.code_page, 1252u);
  EXPECT_EQ(info.project_name, "Projet");
  ASSERT_EQ(info.modules.size(), 2u);
  EXPECT_EQ(info.modules[0].name, "Module1");
  EXPECT_EQ(info.modules[0].stream_name, "Module1");
  EXPECT_EQ(info.modules[0].text_offset, 120u);
  EXPECT_TRUE(info.modules[0].procedural);
  EXPECT_EQ(info.modules[1].name, "Form_Clients");
  EXPECT_FALSE(info.modules[1].procedural);
}

TEST(VbaDir, PrefersUnicodeNamesOverCodePageNames) {
  const std::string unicode("M\0o\0d\0u\0l\0\xE9\0", 12);  // "Modulé"
  std::string m = rec(0x0019, "Old") + rec(0x0047, unicode) + rec(0x001A, "Old") + rec(0x0032, unicode) +
                  rec(0x0031, le(0, 4)) + rec(0x0021, "") + rec(0x002B, "");
  VbaDirInfo info = parse_vba_dir(dir_head(1) + m + dir_end());
  EXPECT_EQ(info.modules.at(0).name, "Modul\xC3\xA9");
  EXPECT_EQ(info.modules.at(0).stream_name, "Modul\xC3\xA9");
}

// References as the dir stream lays them out: a name record (MBCS then
// Unicode) before each; a type library; another project, with its absolute
// and relative library ids and its version; a control whose original
// library precedes it and whose second half carries its own name record.
TEST(VbaDir, ReadsTheReferencesOfEachKind) {
  auto name = [](std::string_view n) { return rec(0x0016, n) + rec(0x003E, utf16(n)); };
  auto sized = [](std::string_view v) { return le(static_cast<uint32_t>(v.size()), 4) + std::string(v); };
  const std::string office = "*\\G{2DF8D04C-5BFA-101B-BDE5-00AA0044DE52}#2.0#0#C:\\mach5\\mso97.dll#Microsoft Office 8.0 Object Library";
  const std::string forms = "*\\G{0D452EE1-E08F-101A-852E-02608C4D0BB4}#2.0#0#C:\\Windows\\system32\\FM20.DLL#Microsoft Forms 2.0 Object Library";
  const std::string twiddled = "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\system32\\stdole2.tlb#OLE Automation";
  const std::string extended = "*\\G{C2BDA2A1-8B0E-4A6D-9B0F-2E2B5B1F0A11}#2.0#0#C:\\Temp\\MSForms.exd#Microsoft Forms 2.0 Object Library";
  const std::string refs =
      name("Office") + rec(0x000D, sized(office) + le(0, 4) + le(0, 2)) +
      name("CountryLibrary") +
      rec(0x000E, sized("*\\CC:\\Bases\\CountryLibrary.accdb") + sized("*\\C..\\Bases\\CountryLibrary.accdb") +
                      le(1524770880, 4) + le(7, 2)) +
      name("MSForms") + rec(0x0033, forms) + rec(0x002F, sized(twiddled) + le(0, 4) + le(0, 2)) + name("MSForms ext") +
      rec(0x0030, sized(extended) + le(0, 4) + le(0, 2) + std::string(16, '\x11') + le(0, 4));
  // dir_head's own reference (stdole, a registered record of 10 bytes that
  // cannot hold its library id) comes first.
  const VbaDirInfo info = parse_vba_dir(dir_head(0) + refs + dir_end());
  ASSERT_EQ(info.references.size(), 4u);
  const VbaDirReference& stdole = info.references[0];
  EXPECT_EQ(stdole.name, "stdole");
  EXPECT_EQ(stdole.kind, "registered");
  EXPECT_EQ(stdole.libid, "");
  const VbaDirReference& o = info.references[1];
  EXPECT_EQ(o.name, "Office");
  EXPECT_EQ(o.kind, "registered");
  EXPECT_EQ(o.libid, office);
  EXPECT_EQ(o.path, "C:\\mach5\\mso97.dll");
  const VbaDirReference& p = info.references[2];
  EXPECT_EQ(p.name, "CountryLibrary");
  EXPECT_EQ(p.kind, "project");
  EXPECT_EQ(p.libid, "*\\CC:\\Bases\\CountryLibrary.accdb");
  EXPECT_EQ(p.relative_libid, "*\\C..\\Bases\\CountryLibrary.accdb");
  EXPECT_EQ(p.path, "C:\\Bases\\CountryLibrary.accdb");
  EXPECT_EQ(p.major, 1524770880u);
  EXPECT_EQ(p.minor, 7u);
  const VbaDirReference& c = info.references[3];
  EXPECT_EQ(c.name, "MSForms");  // not the name record inside the control
  EXPECT_EQ(c.kind, "control");
  EXPECT_EQ(c.libid, forms);  // the original library, as the References dialog names it
  EXPECT_EQ(c.libid_extended, extended);
  EXPECT_EQ(c.path, "C:\\Windows\\system32\\FM20.DLL");
}

TEST(VbaDir, ReferenceFieldsThatOverrunTheirRecordAreLeftEmpty) {
  const std::string project = rec(0x0016, "Lib") + rec(0x000E, le(200, 4) + "*\\CC:\\x.mdb");
  const std::string cut_relative = rec(0x000E, le(3, 4) + "*\\A" + le(50, 4) + "ab");
  const VbaDirInfo info = parse_vba_dir(dir_head(0) + project + cut_relative + dir_end());
  ASSERT_EQ(info.references.size(), 3u);
  EXPECT_EQ(info.references[1].name, "Lib");
  EXPECT_EQ(info.references[1].kind, "project");
  EXPECT_EQ(info.references[1].libid, "");
  EXPECT_EQ(info.references[1].path, "");
  EXPECT_EQ(info.references[2].name, "");  // no name record before it
  EXPECT_EQ(info.references[2].libid, "*\\A");
  EXPECT_EQ(info.references[2].relative_libid, "");
  EXPECT_EQ(info.references[2].major, 0u);
}

// The size fields the format tells readers to ignore: a project reference
// and the two halves of a control reference whose sizes say 0 are read from
// their own fields, and the records after them still parse.
TEST(VbaDir, SizeFieldsOfReferencesAreTakenFromTheirFields) {
  auto sized = [](std::string_view v) { return le(static_cast<uint32_t>(v.size()), 4) + std::string(v); };
  auto wrong_size = [](uint16_t id, const std::string& data) { return le(id, 2) + le(0, 4) + data; };
  const std::string refs =
      rec(0x0016, "Lib") + wrong_size(0x000E, sized("*\\AC:\\Lib.mda") + sized("*\\ALib.mda") + le(1, 4) + le(2, 2)) +
      rec(0x0016, "Ctl") + wrong_size(0x002F, sized("*\\G{X}#1.0#0#C:\\ctl.ocx#Ctl") + le(0, 4) + le(0, 2)) +
      wrong_size(0x0030, sized("*\\G{Y}#1.0#0#C:\\ctl.exd#Ctl") + le(0, 4) + le(0, 2) + std::string(16, '\0') + le(0, 4));
  const VbaDirInfo info = parse_vba_dir(dir_head(1) + refs + dir_module("Module1", 0, true) + dir_end());
  ASSERT_EQ(info.references.size(), 3u);
  EXPECT_EQ(info.references[1].path, "C:\\Lib.mda");
  EXPECT_EQ(info.references[1].minor, 2u);
  EXPECT_EQ(info.references[2].name, "Ctl");
  EXPECT_EQ(info.references[2].path, "C:\\ctl.ocx");
  EXPECT_EQ(info.references[2].libid_extended, "*\\G{Y}#1.0#0#C:\\ctl.exd#Ctl");
  ASSERT_EQ(info.modules.size(), 1u);
  EXPECT_EQ(info.modules[0].name, "Module1");
}

TEST(VbaDir, PathOfALibraryId) {
  const std::pair<const char*, const char*> cases[] = {
      {"*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\stdole2.tlb#OLE Automation", "C:\\Windows\\stdole2.tlb"},
      {"*\\H{00020430-0000-0000-C000-000000000046}#2.0#0#Mac HD:stdole#OLE", "Mac HD:stdole"},
      {"*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\no\\description.tlb", "C:\\no\\description.tlb"},
      {"*\\G{00020430-0000-0000-C000-000000000046}#2.0", ""},
      {"*\\AC:\\Bases\\Lib.mda", "C:\\Bases\\Lib.mda"},
      {"*\\D/Volumes/Bases/Lib.mdb", "/Volumes/Bases/Lib.mdb"},
      {"*\\E...", ""},
      {"G{00020430}", ""},
      {"", ""},
  };
  for (const auto& [libid, path] : cases) EXPECT_EQ(vba_libid_path(libid), path) << libid;
}

TEST(VbaDir, MalformedRecordsFailCleanly) {
  const std::string good = dir_head(1) + dir_module("Module1", 0, true) + dir_end();
  struct Case {
    const char* what;
    std::string input;
  };
  const Case cases[] = {
      {"cut inside a record header", good.substr(0, 3)},
      {"record size beyond the end", le(0x0004, 2) + le(100, 4) + "abc"},
      {"cut before the end record", good.substr(0, good.size() - 6)},
      {"module record outside a module", dir_head(0) + rec(0x0031, le(0, 4)) + dir_end()},
      {"module not terminated", dir_head(1) + rec(0x0019, "M") + dir_end()},
      {"module offset too short", dir_head(1) + rec(0x0019, "M") + rec(0x0031, "\x01") + rec(0x002B, "") + dir_end()},
      {"count disagrees with the modules", dir_head(3) + dir_module("Module1", 0, true) + dir_end()},
      {"second module inside the first", dir_head(2) + rec(0x0019, "A") + dir_module("B", 0, true) + dir_end()},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_vba_dir(c.input), StorageFormatError) << c.what;
}

}  // namespace
