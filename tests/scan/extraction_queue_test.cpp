// Extraction ahead of persistence: whatever the number of jobs and however
// long each database takes, lines and rows come out as in a one-by-one scan,
// and no more than `jobs` databases are extracted or waiting at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "scan/scan_support.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/extraction_queue.hpp"
#include "tarnwick/parsing/scan_one.hpp"
#include "tarnwick/storage/store.hpp"

using namespace tarnwick;
using scan_test::TempDir;

namespace {

// Each database takes its own time and prints from the thread that extracts
// it; one of them fails outright. Counts what runs at once.
class SlowParallelExtractor : public Extractor {
 public:
  explicit SlowParallelExtractor(unsigned seed) : rng_(seed) {}

  bool parallel_safe() const override { return true; }

  SchemaExtractResult extract_schema(const std::string& path, Console& console) override {
    enter();
    console.out("    schema de " + name(path));
    pause_a_little();
    console.err("    avertissement schema " + name(path));
    SchemaExtractResult r = empty_schema_result();
    r.tables = {"T_" + name(path)};
    r.columns["T_" + name(path)] = {};
    leave();
    return r;
  }

  ComExtractResult extract_com(const std::string& path, double, Console& console) override {
    enter();
    pause_a_little();
    if (name(path) == "casse.mdb") {
      leave();
      throw std::runtime_error("lecteur en panne");
    }
    ComExtractResult r = empty_com_result();
    for (int i = 0; i < 3; ++i) {
      console.out("    > queries: " + std::to_string(i) + "/3");
      r.queries.push_back({"q" + std::to_string(i) + "_" + name(path), "SELECT * FROM T_" + name(path)});
    }
    leave();
    return r;
  }

  // Databases started and not yet handed over, at most, over the run.
  std::atomic<int> max_running{0};

 private:
  static std::string name(const std::string& path) { return std::filesystem::path(path).filename().string(); }
  void enter() {
    const int now = ++running_;
    int seen = max_running.load();
    while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running_; }
  void pause_a_little() {
    int ms;
    {
      std::lock_guard lock(mu_);
      ms = std::uniform_int_distribution<int>(0, 15)(rng_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::mutex mu_;
  std::mt19937 rng_;
  std::atomic<int> running_{0};
};

struct RunResult {
  std::vector<CaptureConsole::Line> lines;
  std::vector<std::string> rows;
};

RunResult scan_all(const std::vector<std::filesystem::path>& bases, size_t jobs, SlowParallelExtractor& extractor) {
  TempDir dir;
  const auto project = dir.path() / "p.twproj";
  CaptureConsole console;
  {
    storage::ProjectStore store(project);
    store.init("P");
    std::optional<ExtractionQueue> queue;
    if (jobs > 1) queue.emplace(bases, 30.0, extractor, jobs);
    for (const auto& b : bases) {
      try {
        if (queue) persist_base(store, queue->take_next(console), console);
        else scan_one(store, b, 30.0, extractor, console);
      } catch (const std::exception& e) {
        console.err(std::string("ERREUR sur ") + b.filename().string() + " : " + e.what());
      }
    }
    store.close();
  }
  sql::Db db(project.string(), false);
  RunResult r{console.lines(), scan_test::rows(db, "SELECT o.id, s.display_name, o.kind, o.name FROM objects o "
                                                   "JOIN sources s ON s.id = o.source_id ORDER BY o.id")};
  for (const auto& e : scan_test::rows(db, "SELECT source_id, error_kind, message FROM scan_errors ORDER BY id"))
    r.rows.push_back(e);
  return r;
}

}  // namespace

TEST(ExtractionQueue, AnyNumberOfJobsGivesTheLinesAndRowsOfAOneByOneScan) {
  TempDir dir;
  std::vector<std::filesystem::path> bases;
  for (const char* n : {"a.mdb", "b.accdb", "casse.mdb", "d.mdb", "e.mdb", "f.accdb", "g.mdb"})
    bases.push_back(dir.file(n));

  SlowParallelExtractor sequential_extractor(1);
  const RunResult sequential = scan_all(bases, 1, sequential_extractor);
  ASSERT_FALSE(sequential.rows.empty());

  for (size_t jobs : {2u, 3u, 8u}) {
    for (unsigned seed : {7u, 8u, 9u}) {
      SlowParallelExtractor extractor(seed);
      const RunResult parallel = scan_all(bases, jobs, extractor);
      ASSERT_EQ(parallel.lines.size(), sequential.lines.size()) << jobs << "/" << seed;
      for (size_t i = 0; i < parallel.lines.size(); ++i) {
        EXPECT_EQ(parallel.lines[i].is_err, sequential.lines[i].is_err) << i;
        EXPECT_EQ(parallel.lines[i].text, sequential.lines[i].text) << "line " << i << ", jobs " << jobs;
      }
      EXPECT_EQ(parallel.rows, sequential.rows) << jobs << "/" << seed;
      EXPECT_LE(extractor.max_running.load(), static_cast<int>(jobs));
    }
  }
}

TEST(ExtractionQueue, NoMoreThanTwiceJobsDatabasesAreExtractedOrWaiting) {
  TempDir dir;
  std::vector<std::filesystem::path> bases;
  for (int i = 0; i < 10; ++i) bases.push_back(dir.file("b" + std::to_string(i) + ".mdb"));

  // Counts extractions started; the caller takes nothing for a while, so
  // only the window lets extractions start.
  struct Counting : Extractor {
    std::atomic<int> started{0};
    bool parallel_safe() const override { return true; }
    SchemaExtractResult extract_schema(const std::string&, Console&) override {
      ++started;
      return empty_schema_result();
    }
    ComExtractResult extract_com(const std::string&, double, Console&) override { return empty_com_result(); }
  } extractor;

  // Waits until `n` extractions started (or a generous delay passed), then
  // a little more, to see that no other one starts.
  auto settle = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (extractor.started.load() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return extractor.started.load();
  };
  ExtractionQueue queue(bases, 30.0, extractor, 3);
  EXPECT_EQ(settle(6), 6);
  NullConsole quiet;
  queue.take_next(quiet);
  EXPECT_EQ(settle(7), 7);  // one taken, one more may start
}

TEST(ExtractionQueue, AnExtractorThatCannotRunInParallelGetsOneDatabaseAtATime) {
  TempDir dir;
  std::vector<std::filesystem::path> bases;
  for (int i = 0; i < 4; ++i) bases.push_back(dir.file("s" + std::to_string(i) + ".mdb"));
  scan_test::FakeExtractor fake;  // not parallel-safe
  std::atomic<int> running{0}, most{0};
  for (const auto& b : bases) {
    fake.dbs[b.filename().string()].com = [&] {
      most = std::max(most.load(), ++running);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --running;
      return empty_com_result();
    };
  }
  ExtractionQueue queue(bases, 30.0, fake, 4);
  NullConsole quiet;
  for (size_t i = 0; i < bases.size(); ++i) EXPECT_EQ(queue.take_next(quiet).extracted->db_path, bases[i]);
  EXPECT_EQ(most.load(), 1);
}

TEST(ExtractionQueue, MachineJobsFollowProcessorsWithinMemory) {
  struct Case {
    unsigned processors;
    long long available_mb;
    size_t jobs;
  };
  for (const Case& c : {Case{15, 19000, 15}, Case{15, 0, 15}, Case{0, 19000, 1}, Case{1, 100, 1},
                        Case{32, 2048, 8}, Case{32, 2047, 7}, Case{8, 100, 1}, Case{200, 1 << 20, MAX_SCAN_JOBS}})
    EXPECT_EQ(machine_scan_jobs(c.processors, c.available_mb), c.jobs) << c.processors << " / " << c.available_mb;
}

TEST(ExtractionQueue, DefaultJobsSetting) {
  const size_t processors =
      machine_scan_jobs(std::thread::hardware_concurrency(), tarnwick::platform::available_memory_mb());
  struct Case {
    const char* value;
    size_t jobs;
  };
  for (const Case& c : {Case{nullptr, processors}, Case{"1", 1}, Case{"6", 6}, Case{"64", 64}, Case{"0", processors},
                        Case{"65", processors}, Case{"deux", processors}, Case{"3x", processors}}) {
    if (c.value) setenv("TARNWICK_SCAN_JOBS", c.value, 1);
    else unsetenv("TARNWICK_SCAN_JOBS");
    EXPECT_EQ(default_scan_jobs(), c.jobs) << (c.value ? c.value : "(unset)");
  }
  unsetenv("TARNWICK_SCAN_JOBS");
}
