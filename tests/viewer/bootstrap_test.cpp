// Front-end library fetch against a local mirror.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarnwick/cli/vendor_bootstrap.hpp"
#include "tarnwick/common/console.hpp"
#include "viewer/vendor_files.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::cli;
using tarnwick::testing::Mirror;
using tarnwick::testing::read_bytes;
using tarnwick::testing::write_bytes;

namespace {

// Gives each test a temporary ui folder and a mirror that already serves the published files. The
// vendor folder starts empty, so a test that needs a complete one calls place_all first and then
// spoils what it wants fetched again. The mirror's request counts and the captured console
// together show what a run downloaded and what it printed.
class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = tarnwick::testing::published_files();
    // The skip returns from SetUp here, before ui_ is set. TearDown still runs, which is why it
    // tests ui_ for empty before removing anything.
    if (!files) GTEST_SKIP() << "npm packages sql.js and cytoscape absent (scripts/setup installs them)";
    files_ = *files;
    // The process id and the test name keep test programs running side by side out of each other's
    // folders.
    ui_ = fs::temp_directory_path() / ("tw_bootstrap_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(ui_);
    fs::create_directories(ui_ / "vendor");
    mirror_.serve_published(files_);
  }
  void TearDown() override {
    if (!ui_.empty()) fs::remove_all(ui_);
  }
  void place_all() {
    for (const auto& [name, bytes] : files_) write_bytes(ui_ / "vendor" / name, bytes);
  }
  std::string url(std::string_view cdn_path) const { return mirror_.base() + std::string(cdn_path); }

  // File name to published bytes: the source for place_all and the mirror, and the reference for
  // what must end up on disk.
  std::map<std::string, std::string> files_;
  fs::path ui_;
  Mirror mirror_;
  CaptureConsole console_;
};

TEST_F(Bootstrap, CompleteFolderFetchesNothingAndPrintsNothing) {
  place_all();
  EXPECT_TRUE(_check_vendor_ok(ui_ / "vendor"));
  EXPECT_EQ(bootstrap_vendor(ui_, console_, false, mirror_.base()), ui_ / "vendor");
  EXPECT_TRUE(console_.lines().empty());
  // Silence alone would not prove that nothing was downloaded; the mirror's count does.
  EXPECT_EQ(mirror_.total_hits(), 0);
}

TEST_F(Bootstrap, ShortWasmIsTheOnlyFileFetchedAgain) {
  place_all();
  // The file exists but is far too short, so a check for mere presence would let it through.
  write_bytes(ui_ / "vendor/sql-wasm.wasm", std::string(1000, 'x'));
  EXPECT_FALSE(_check_vendor_ok(ui_ / "vendor"));

  bootstrap_vendor(ui_, console_, false, mirror_.base());

  // The tests rely on the order of VENDOR_FILES: 0 is sql-wasm.js, 1 is sql-wasm.wasm and 2 is
  // cytoscape.min.js.
  const std::string wasm_url = url(VENDOR_FILES[1].cdn_path);
  EXPECT_EQ(console_.out_text(),
            "[bootstrap] telechargement des dependances offline\n"
            "  sql.js 1.10.3, cytoscape 3.28.1\n"
            "  > " + wasm_url + "\n"
            "\n"
            "[bootstrap] OK\n");
  // One request in total and one for the wasm: the two intact files were not asked for.
  EXPECT_EQ(mirror_.total_hits(), 1);
  EXPECT_EQ(mirror_.hits(std::string(VENDOR_FILES[1].cdn_path)), 1);
  EXPECT_EQ(read_bytes(ui_ / "vendor/sql-wasm.wasm"), files_["sql-wasm.wasm"]);
  EXPECT_FALSE(fs::exists(ui_ / "vendor/sql-wasm.wasm.part"));
  EXPECT_TRUE(_check_vendor_ok(ui_ / "vendor"));

  // One progress line per 64 KiB piece, the last one partial.
  const auto progress = console_.progress_lines();
  const std::size_t size = files_["sql-wasm.wasm"].size();
  // Division rounded up: 655300 bytes would give (655300 + 65535) / 65536 = 10 lines, nine full
  // pieces and one of 65476 bytes.
  ASSERT_EQ(progress.size(), (size + 65535) / 65536);
  EXPECT_EQ(progress.front(), _progress_text(65536, size));
  EXPECT_EQ(progress.back(), _progress_text(size, size));
}

TEST_F(Bootstrap, ForceFetchesEverythingAgainInOrder) {
  place_all();
  bootstrap_vendor(ui_, console_, true, mirror_.base());
  for (const auto& f : VENDOR_FILES) {
    // The folder was complete, so without the force flag each count would be 0.
    EXPECT_EQ(mirror_.hits(std::string(f.cdn_path)), 1) << f.name;
    EXPECT_NE(console_.out_text().find("  > " + url(f.cdn_path)), std::string::npos);
  }
  // Compares first occurrences. The full file names are needed, because the heading line already
  // contains "sql.js" and "cytoscape".
  EXPECT_LT(console_.out_text().find("sql-wasm.js"), console_.out_text().find("sql-wasm.wasm"));
  EXPECT_LT(console_.out_text().find("sql-wasm.wasm"), console_.out_text().find("cytoscape.min.js"));
  EXPECT_TRUE(_check_vendor_ok(ui_ / "vendor"));
}

TEST_F(Bootstrap, TamperedFileIsRefusedAndNothingIsReplaced) {
  place_all();
  std::string tampered = files_["cytoscape.min.js"];
  // One flipped bit leaves the size unchanged, so a size check cannot notice it; the content has
  // to be compared with the expected SHA-256.
  tampered[1000] ^= 1;
  mirror_.serve(std::string(VENDOR_FILES[2].cdn_path), tampered);
  write_bytes(ui_ / "vendor/cytoscape.min.js", "old");  // too small: fetched again

  try {
    bootstrap_vendor(ui_, console_, false, mirror_.base());
    FAIL() << "a tampered file was accepted";
  } catch (const BootstrapError& e) {
    const std::string text = e.what();
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(text.rfind("Fichier refuse : " + url(VENDOR_FILES[2].cdn_path), 0), 0u) << text;
    EXPECT_NE(text.find(std::string(VENDOR_FILES[2].sha256)), std::string::npos);
  }
  // Neither the refused download nor the undersized "old" file may remain under the final name.
  EXPECT_FALSE(fs::exists(ui_ / "vendor/cytoscape.min.js"));
  EXPECT_FALSE(fs::exists(ui_ / "vendor/cytoscape.min.js.part"));

  // With force, the good files on disk survive a refused download.
  place_all();
  // The mirror still serves the altered cytoscape file, the last of the three, so the run fails
  // after the two others were fetched.
  EXPECT_THROW(bootstrap_vendor(ui_, console_, true, mirror_.base()), BootstrapError);
  for (const auto& [name, bytes] : files_) EXPECT_EQ(read_bytes(ui_ / "vendor" / name), bytes) << name;
}

TEST_F(Bootstrap, UnreachableOrFailingHostGivesTheDownloadMessage) {
  // Error status from the mirror.
  Mirror empty;
  // The vendor folder is empty, so the first file of the list is the one that fails and the one
  // named in the message.
  try {
    bootstrap_vendor(ui_, console_, false, empty.base());
    FAIL();
  } catch (const BootstrapError& e) {
    EXPECT_EQ(std::string(e.what()), "Impossible de telecharger " + empty.base() + std::string(VENDOR_FILES[0].cdn_path) +
                                         ": erreur HTTP 404. Verifiez votre connexion ou telechargez manuellement "
                                         "(cf. ui/vendor/README.md).");
  }
  EXPECT_FALSE(fs::exists(ui_ / "vendor/sql-wasm.js"));
  EXPECT_FALSE(fs::exists(ui_ / "vendor/sql-wasm.js.part"));

  // Nobody listening: the port of a server that has stopped.
  std::string dead;
  {
    // The inner scope ends the mirror, whose destructor stops the server and joins its thread,
    // before its address is used.
    Mirror gone;
    dead = gone.base();
  }
  try {
    bootstrap_vendor(ui_, console_, false, dead);
    FAIL();
  } catch (const BootstrapError& e) {
    const std::string text = e.what();
    // Only the text around the reason is checked, since the wording of a connection failure is not
    // fixed here as the 404 one is.
    EXPECT_EQ(text.rfind("Impossible de telecharger " + dead + std::string(VENDOR_FILES[0].cdn_path) + ": ", 0), 0u);
    EXPECT_NE(text.find(". Verifiez votre connexion"), std::string::npos);
  }
}

}  // namespace

TEST(BootstrapProgress, KilobytesAndPercentRoundHalvesToEven) {
  struct Case {
    std::uint64_t received, expected;
    const char* text;
  };
  // Sizes are divided by 1024 and rounded separately from the percentage. In the last case 655300
  // / 1024 = 639.94 gives 640 on both sides, while 200 bytes show as 0 ko even at 2%.
  const Case cases[] = {
      {512, 2048, "    0 ko / 2 ko  (25%)"},     // 0.5 -> 0
      {1536, 2048, "    2 ko / 2 ko  (75%)"},    // 1.5 -> 2
      {2560, 5120, "    2 ko / 5 ko  (50%)"},    // 2.5 -> 2
      {1, 200, "    0 ko / 0 ko  (0%)"},         // 0.5 % -> 0
      {3, 200, "    0 ko / 0 ko  (2%)"},         // 1.5 % -> 2
      {655300, 655300, "    640 ko / 640 ko  (100%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(_progress_text(c.received, c.expected), c.text) << c.received;
}

TEST(BootstrapSettings, CdnBaseComesFromTheSettingWithoutTrailingSlash) {
  ::unsetenv("TARNWICK_CDN_URL");
  // The variable is cleared first because a value inherited from the caller's environment would
  // hide the default.
  EXPECT_EQ(cdn_base_url(), DEFAULT_CDN_URL);
  ::setenv("TARNWICK_CDN_URL", "http://mirror.local/cdn/", 1);
  EXPECT_EQ(cdn_base_url(), "http://mirror.local/cdn");
  ::unsetenv("TARNWICK_CDN_URL");
}

// The page opened from file:// reads the wasm from a script: base64 of the
// exact bytes (every padding length), rewritten whenever the wasm changes.
TEST(InlineWasm, ScriptHoldsTheWasmInBase64AndFollowsItsChanges) {
  const fs::path vendor = fs::temp_directory_path() / ("tw_inline_wasm_" + std::to_string(::getpid()));
  fs::remove_all(vendor);
  fs::create_directories(vendor);
  EXPECT_TRUE(write_inline_wasm(vendor).empty()) << "no wasm, no script";

  // The explicit length keeps the zero byte and what follows it. The five bytes split into "abc",
  // giving YWJj, and 00 FF, giving AP8=.
  const struct { std::string bytes, base64; } cases[] = {
      {std::string("abc\0\xff", 5), "YWJjAP8="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"", ""}};
  // The folder is kept between rounds, so from the second one on an older script is there and has
  // to be replaced.
  for (const auto& c : cases) {
    write_bytes(vendor / "sql-wasm.wasm", c.bytes);
    const fs::path script = write_inline_wasm(vendor);
    ASSERT_EQ(script, vendor / "sql-wasm-inline.js");
    const std::string text = read_bytes(script);
    // The quotes and the semicolon belong to the search, so extra or missing base64 characters
    // fail; the empty wasm must give an empty string literal.
    EXPECT_NE(text.find("window.TARNWICK_SQL_WASM = \"" + c.base64 + "\";\n"), std::string::npos) << text;
  }
  fs::remove_all(vendor);
}
