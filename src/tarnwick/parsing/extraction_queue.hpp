#pragma once
// Extraction of a list of databases ahead of the thread that persists them.
// Up to `jobs` databases are extracted at once, each on its own worker
// thread (the extractor then runs one child process per call), and their
// rows prepared there (prepare_base: JSON texts, names, identities); the
// caller takes the results in listing order and writes them itself, so that
// the project file, its ids and the console lines are those of a one-by-one
// scan.
//
// What a database prints while it is extracted ahead of its turn is held
// back; when the caller takes it, the held lines are written to the caller's
// console and its further lines go there as they come. At most `jobs`
// databases are being extracted at any time, and at most
// EXTRACTED_AHEAD_PER_JOB * `jobs` are being extracted or waiting to be
// taken: a database slower than the others at the head of the list does not
// leave the other workers idle while it ends.
//
// With one job (or an extractor that is not parallel_safe()) nothing runs
// ahead: each database is extracted when it is taken, on the caller's
// thread, exactly as a one-by-one scan does.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/extractor.hpp"
#include "tarnwick/parsing/scan_one.hpp"

namespace tarnwick {

inline constexpr size_t MAX_SCAN_JOBS = 64;
// How far extraction may run ahead of the thread that writes, in databases
// per job (see the class).
inline constexpr size_t EXTRACTED_AHEAD_PER_JOB = 2;
// Physical memory set aside per job when the default is chosen: an
// extraction child of the largest real applications stays well below it
// (bench_scan_estate prints the peak), with the parent's share of the
// records waiting to be persisted (EXTRACTED_AHEAD_PER_JOB databases).
inline constexpr long long SCAN_JOB_MEMORY_MB = 256;

// A number of jobs written as text: a whole number from 1 to MAX_SCAN_JOBS,
// nothing else.
std::optional<size_t> parse_scan_jobs(const std::string& text);

// What a machine holds: one job per processor, no more than the available
// memory gives SCAN_JOB_MEMORY_MB each (0: unknown, no cap), at least one,
// at most MAX_SCAN_JOBS.
size_t machine_scan_jobs(unsigned processors, long long available_mb);

// The number of databases a scan extracts at once when not told:
// TARNWICK_SCAN_JOBS when parse_scan_jobs accepts it, else
// machine_scan_jobs of this machine.
size_t default_scan_jobs();

class ExtractionQueue {
 public:
  // With more than one job, starts extracting at once. `extractor` must
  // outlive the queue.
  ExtractionQueue(std::vector<std::filesystem::path> bases, double timeout_seconds, Extractor& extractor,
                  size_t jobs);
  // Hands out no more work and waits for the extractions under way; taking
  // is over. The destructor does it too.
  void stop();
  ~ExtractionQueue();
  ExtractionQueue(const ExtractionQueue&) = delete;
  ExtractionQueue& operator=(const ExtractionQueue&) = delete;

  size_t size() const { return bases_.size(); }

  // The next database's extraction and prepared rows, in listing order:
  // writes what it printed so far on `console`, forwards its further lines
  // there until it ends, and returns it. An exception thrown by the
  // extraction or the preparation is thrown here.
  PreparedBase take_next(Console& console);

 private:
  class HeldConsole;
  struct Slot;

  void work();

  std::vector<std::filesystem::path> bases_;
  double timeout_seconds_;
  Extractor& extractor_;
  size_t jobs_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Slot>> slots_;
  size_t next_to_start_ = 0;
  size_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarnwick
