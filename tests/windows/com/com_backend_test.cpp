// The COM backend against the stand-in Access automation server (registered
// under Access.Application by the com_register test): the records it gives
// equal the scripted backend's for the same scripts, and Access's failure
// paths (launch, password, errors, crash, hang) end as they must, with no
// automation server left behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "mdb/support.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/windows_text.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/isolated_extractor.hpp"
#include "tarnwick/parsing/records_json.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

const fs::path SCRIPTS = TARNWICK_COM_SCRIPTS;

class QuietConsole : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// Running processes whose program has this file name.
int processes_named(const std::string& exe) {
  const std::wstring wanted = wide_from_utf8(exe);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
    n += _wcsicmp(entry.szExeFile, wanted.c_str()) == 0;
  CloseHandle(snap);
  return n;
}

// The count once it has settled at `expected`, or the last one seen: a
// process that was told to end takes a moment to be gone.
int settled_count(const std::string& exe, int expected) {
  int n = processes_named(exe);
  for (int i = 0; i < 100 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = processes_named(exe);
  }
  return n;
}

// A database file for each script (Access would read it; the stand-in only
// needs its name).
struct Databases {
  mdbtest::ScratchDir dir;
  std::string path(const std::string& name) {
    const fs::path p = dir.path / platform::path_from_utf8(name);
    if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << "stand-in";
    return platform::utf8_path(p);
  }
};

Json records(ComExtractResult r) {
  Json j = to_json(r);
  j.erase("stats");
  j.erase("com_time_s");
  return j;
}

ComExtractResult extract(const std::string& db, access::AccessBackend& backend, int* pauses = nullptr) {
  QuietConsole console;
  ExtractOptions options;
  options.backend = &backend;
  options.pause = [pauses](double) {
    if (pauses) ++*pauses;
  };
  return extract_com(db, 30.0, console, options);
}

std::vector<std::string> kinds(const ComExtractResult& r) {
  std::vector<std::string> k;
  for (const auto& e : r.errors) k.push_back(e.kind);
  return k;
}

TEST(ComBackend, ScriptedDatabasesGiveTheSameRecordsThroughCom) {
  Databases dbs;
  auto com = access::make_backend("com");
  auto scripted = access::ScriptedBackend::from_folder(platform::utf8_path(SCRIPTS));
  for (const char* name : {"Ventes.accdb", "Secret.mdb", "archives.accdb", "Pannes.accdb", "Petite.accdb", "Secret2.accdb"}) {
    const std::string db = dbs.path(name);
    int com_pauses = 0, scripted_pauses = 0;
    const Json through_com = records(extract(db, *com, &com_pauses));
    const Json in_process = records(extract(db, *scripted, &scripted_pauses));
    EXPECT_EQ(through_com.dump(2), in_process.dump(2)) << name;
    if (std::string(name) == "Pannes.accdb") {
      // The busy query was read on its third call, the report failed after three.
      EXPECT_GE(com_pauses, 4);
      EXPECT_EQ(through_com["queries"].size(), 3u);
    }
  }
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
}

TEST(ComBackend, LaunchOpenAndPasswordFailures) {
  Databases dbs;
  struct Case {
    const char* backend;
    const char* password;  // nullptr: none given
    std::vector<std::string> kinds;
    size_t tabledefs;
  };
  const Case cases[] = {
      {"com:Tarnwick.AccessAbsent", nullptr, {"access_launch_failed"}, 0},
      {"com", nullptr, {"password_protected"}, 0},
      {"com", "mauvais", {"password_protected"}, 0},
      {"com", "Sésame 2026", {}, 1},
  };
  for (const Case& c : cases) {
    if (c.password)
      platform::set_environment("TARNWICK_ACCESS_PASSWORD", c.password, true);
    else
      platform::unset_environment("TARNWICK_ACCESS_PASSWORD");
    auto backend = access::make_backend(c.backend);
    const ComExtractResult r = extract(dbs.path("Secret2.accdb"), *backend);
    EXPECT_EQ(kinds(r), c.kinds) << c.backend << " " << (c.password ? c.password : "-");
    EXPECT_EQ(r.tabledefs.size(), c.tabledefs) << c.backend;
    for (const auto& e : r.errors) EXPECT_EQ(e.message.find("2026"), std::string::npos) << e.message;
  }
  platform::unset_environment("TARNWICK_ACCESS_PASSWORD");
  // A database that cannot be copied is not opened where it is.
  auto com = access::make_backend("com");
  const ComExtractResult missing = extract(platform::utf8_path(dbs.dir.path / "Absente.accdb"), *com);
  EXPECT_EQ(kinds(missing), std::vector<std::string>{"open_failed"});
  ASSERT_FALSE(missing.errors.empty());
  EXPECT_NE(missing.errors[0].message.find("Copie de travail"), std::string::npos) << missing.errors[0].message;
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
}

// Access dying in the middle of a walk: what was read is kept, the rest is
// recorded as failed without retrying a server that is gone.
TEST(ComBackend, CrashedServerEndsTheWalkWithoutRetries) {
  Databases dbs;
  auto com = access::make_backend("com");
  int pauses = 0;
  const ComExtractResult r = extract(dbs.path("Plantage.accdb"), *com, &pauses);
  EXPECT_EQ(r.queries.size(), 1u);
  EXPECT_EQ(r.tabledefs.size(), 1u);
  ASSERT_EQ(r.forms.size(), 2u);
  EXPECT_FALSE(r.forms[0].error.has_value());
  EXPECT_TRUE(r.forms[1].error.has_value());
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"form_failed", "reports_failed", "macros_collection_failed"}));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
}

// The extraction child stopped at its time limit takes the automation
// server it started with it.
TEST(ComBackend, TimeLimitEndsTheChildAndItsAccess) {
  Databases dbs;
  IsolatedExtractorOptions options;
  options.executable = TARNWICK_BINARY;
  options.timeout_seconds = 8.0;
  options.env = {{"TARNWICK_ACCESS_BACKEND", "com"}};
  IsolatedExtractor extractor(options);
  QuietConsole console;
  const ComExtractResult r = extractor.extract_com(dbs.path("Bloquee.accdb"), 30.0, console);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors.front().kind, "queries_collection_failed");
  EXPECT_NE(r.errors.front().message.find("depasse"), std::string::npos) << r.errors.front().message;
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
  EXPECT_EQ(settled_count("tarnwick.exe", 0), 0);
}

// The name of the private copies of the extraction killed below.
std::string killed_copy_prefix;

// Not a test on its own: the extraction that another test starts in a
// process of its own, then kills.
TEST(ComBackend, HelperHangingExtraction) {
  const char* db = std::getenv("TARNWICK_COM_TEST_HANG");
  if (!db) GTEST_SKIP() << "lance par KilledExtractionTakesItsAccessWithIt";
  auto com = access::make_backend("com");
  extract(db, *com);
}

// Whatever ends the process that drives Access (here TerminateProcess, as
// a crash would), the Access process it started ends with it.
TEST(ComBackend, KilledExtractionTakesItsAccessWithIt) {
  ASSERT_EQ(settled_count("standin_access.exe", 0), 0);
  Databases dbs;
  const std::string db = dbs.path("Bloquee.accdb");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=ComBackend.HelperHangingExtraction";
  platform::set_environment("TARNWICK_COM_TEST_HANG", db, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  platform::unset_environment("TARNWICK_COM_TEST_HANG");
  ASSERT_TRUE(started);
  // Access has opened its copy of the database (so it is under the job),
  // and the count sees it.
  const std::string copy_prefix = "twproj_open_" + std::to_string(pi.dwProcessId) + "_";
  killed_copy_prefix = copy_prefix;
  bool opened = false;
  for (int i = 0; i < 300 && !opened; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      opened = opened || (entry.path().filename().string().rfind(copy_prefix, 0) == 0 &&
                          fs::exists(entry.path() / "Bloquee.accdb"));
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(processes_named("standin_access.exe"), 1);
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
}

TEST(ComBackend, FiftyExtractionsInARowLeaveNoAccessBehind) {
  Databases dbs;
  auto com = access::make_backend("com");
  const std::string db = dbs.path("Petite.accdb");
  for (int i = 0; i < 50; ++i) {
    const ComExtractResult r = extract(db, *com);
    ASSERT_TRUE(r.errors.empty()) << "extraction " << i + 1 << " : " << r.errors.front().message;
    ASSERT_EQ(r.macros.size(), 1u);
  }
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
  // The copy of the database the killed extraction had opened went with
  // the next extraction.
  if (!killed_copy_prefix.empty())
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      EXPECT_NE(entry.path().filename().string().rfind(killed_copy_prefix, 0), 0u) << entry.path().string();
}

// A scan reading two databases at once: each extraction has an Access of
// its own, and one quitting leaves the other's alone.
TEST(ComBackend, TwoExtractionsAtOnceEachHaveTheirOwnAccess) {
  Databases dbs;
  const std::string db = dbs.path("Petite.accdb");
  std::vector<std::string> problems[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      auto com = access::make_backend("com");
      for (int i = 0; i < 5; ++i) {
        const ComExtractResult r = extract(db, *com);
        for (const auto& e : r.errors) problems[t].push_back(e.kind + " : " + e.message);
        if (r.macros.size() != 1) problems[t].push_back("extraction incomplete");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(problems[0], std::vector<std::string>{});
  EXPECT_EQ(problems[1], std::vector<std::string>{});
  EXPECT_EQ(settled_count("standin_access.exe", 0), 0);
}

// Access (here the stand-in) registered: the default backend is COM, and it
// opens a copy, never the consultant's file.
TEST(ComBackend, DefaultBackendWhenAccessIsRegisteredAndTheFileIsLeftAlone) {
  platform::unset_environment("TARNWICK_ACCESS_BACKEND");
  EXPECT_EQ(access::backend_setting(), "com");
  Databases dbs;
  const std::string db = dbs.path("Petite.accdb");
  const auto before = fs::last_write_time(platform::path_from_utf8(db));
  QuietConsole console;
  const ComExtractResult r = extract_com(db, 30.0, console);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(fs::last_write_time(platform::path_from_utf8(db)), before);
  // Nothing of Access's is left next to the database.
  EXPECT_EQ(std::distance(fs::directory_iterator(dbs.dir.path), fs::directory_iterator()), 1);
}

}  // namespace
