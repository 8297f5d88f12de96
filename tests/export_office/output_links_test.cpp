// Every writer of an output file in a folder another user can write to: a
// link planted under any name the program used to pick for its temporary
// file (pid and counter) is never followed, the file it points to is never
// written, and the output arrives whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "commands/support.hpp"
#include "tarnwick/cli/export_json.hpp"
#include "tarnwick/cli/vendor_bootstrap.hpp"
#include "tarnwick/export/ooxml_package.hpp"
#include "tarnwick/export/pptx_process.hpp"
#include "tarnwick/export/word_process.hpp"
#include "tarnwick/export/xlsx_process.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

TEST(OutputFiles, LinksPlantedInTheOutputFolderAreNeverFollowed) {
  TempProject p;
  fill_sample(p);
  const fs::path out = p.dir() / "partage";
  const fs::path victim = p.dir() / "victime.txt";
  const std::string pid = std::to_string(::getpid());
  struct Writer {
    const char* name;
    std::string file;
    std::function<std::string(int)> planted;  // the name once used for the n-th temporary file
    std::function<void(const fs::path&)> write;
  };
  const Writer writers[] = {
      {"export-json", "p.json", [&](int n) { return ".p.json.tmp-" + pid + "-" + std::to_string(n); },
       [&](const fs::path& target) {
         CaptureConsole console;
         ASSERT_EQ(cli::export_json_command({p.path(), "--output", target.string()}, console), 0) << console.err_text();
       }},
      {"package", "r.docx", [&](int n) { return ".r.docx.tmp-" + pid + "-" + std::to_string(n); },
       [](const fs::path& target) { ooxml::write_file_atomically(target, "contenu"); }},
      {"workbook", "inventaire_test.xlsx",
       [&](int n) { return ".inventaire_test.xlsx." + pid + "." + std::to_string(n) + ".tmp"; },
       [&](const fs::path& target) {
         NullConsole quiet;
         reports::export_xlsx(p.path(), target.parent_path(), false, quiet);
       }},
      {"inline wasm", std::string(cli::INLINE_WASM_NAME),
       [](int n) { return std::string(cli::INLINE_WASM_NAME) + ".part" + (n ? std::to_string(n) : ""); },
       [](const fs::path& target) {
         std::ofstream(target.parent_path() / "sql-wasm.wasm", std::ios::binary) << "wasm";
         ASSERT_EQ(cli::write_inline_wasm(target.parent_path()), target);
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(victim, std::ios::trunc) << "a proteger";
    std::set<fs::path> planted;
    for (int n = 0; n < 64; ++n) {
      fs::create_symlink(victim, out / w.planted(n));
      planted.insert(out / w.planted(n));
    }
    w.write(out / w.file);
    EXPECT_EQ(file_bytes(victim.string()), "a proteger");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / w.file)));
    EXPECT_GT(fs::file_size(out / w.file), 0u);
    // Nothing left behind but the planted links and the output.
    std::set<fs::path> left;
    for (const auto& e : fs::directory_iterator(out)) left.insert(e.path());
    planted.insert(out / w.file);
    if (fs::exists(out / "sql-wasm.wasm")) planted.insert(out / "sql-wasm.wasm");
    EXPECT_EQ(left, planted);
  }
}

// A project or a process named with thousands of characters still gives
// every deliverable, each under a name within the systems' limit of 255
// bytes; so does an output file whose own name is near that limit.
TEST(OutputFiles, NamesOfThousandsOfCharactersStayWithinTheLimit) {
  TempProject p;
  fill_sample(p);
  std::string long_name;
  for (int i = 0; i < 2500; ++i) long_name += "\xc3\xa9t";  // "ét", 5,000 characters
  {
    auto db = p.open();
    auto st = db.prepare("UPDATE project SET name = ?");
    st.bind(1, long_name);
    st.run();
    auto add = db.prepare("INSERT INTO processes (name, description, color, display_order) VALUES (?, 'x', '#607d8b', 99)");
    add.bind(1, long_name);
    add.run();
    db.exec("INSERT INTO object_processes (object_id, process_id, source, status) "
            "SELECT min(id), (SELECT max(id) FROM processes), 'user', 'accepted' FROM objects WHERE kind = 'table'");
  }
  const fs::path out = p.dir() / "livrables";
  NullConsole quiet;
  exporting::export_report(p.path(), out, std::nullopt, false, quiet);
  const auto dossiers = exporting::export_processes(p.path(), out, std::nullopt, false, false, quiet);
  EXPECT_FALSE(dossiers.files_written.empty());
  EXPECT_TRUE(reports::export_pptx(p.path(), out, false, quiet).file_path);
  EXPECT_TRUE(reports::export_xlsx(p.path(), out, false, quiet).file_path);
  const std::string near_limit = std::string(245, 'j') + ".json";
  CaptureConsole console;
  EXPECT_EQ(cli::export_json_command({p.path(), "--output", (out / near_limit).string()}, console), 0) << console.err_text();

  std::set<std::string> prefixes;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(e.is_regular_file()) << name;  // no staging folder left
    prefixes.insert(name.substr(0, name.find('_')));
  }
  EXPECT_EQ(prefixes, (std::set<std::string>{"rapport", "process", "synthese", "inventaire", std::string(245, 'j') + ".json"}));
}

}  // namespace
}  // namespace tarnwick::testing
