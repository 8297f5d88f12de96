#pragma once
// What the commands that read a project file share: opening it without any
// way to change it, and writing their own output file atomically.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/staged_file.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::cli {

// Opens a project file read-only (read-only URI and PRAGMA query_only).
// When it cannot be used, prints the command's "ERREUR : ..." line and
// gives the exit status: 2 for a missing file or a file that is not a
// project. `db` is set on success.
std::optional<int> open_project(const std::string& path, sql::Db& db, Console& console);

// For the reports, which need the analysis tables (processes and their
// assignments) that `lineage`, `enrich` and the wizard add: when the file is
// a project that was only scanned, prints what to run first and gives status
// 3; otherwise nothing (a file that cannot be read is the export's to report).
std::optional<int> require_analysis_tables(const std::string& path, Console& console);

// True when the file is an SQLite database holding the project table (read
// only: nothing is created or changed). What a new project may replace.
bool is_project_file(const std::filesystem::path& file);

// A free name beside a project file under which it is kept when a new
// project takes its place: "<stem>_<YYYY-MM-DD_HHMMSS>.twproj" (local time
// of `when`), then "-2", "-3"... when that name is taken.
std::filesystem::path kept_project_path(const std::filesystem::path& project, std::time_t when);

// Renames a project file (and its -wal and -shm companions) to `kept`,
// its committed writes first moved into the main file. Throws
// std::runtime_error (French) when it cannot.
void keep_project_as(const std::filesystem::path& project, const std::filesystem::path& kept);

// True when both paths name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A file written under a temporary name beside its final path (StagedFile:
// in a private folder of a random name) and renamed over it by commit();
// removed when the object goes away uncommitted, so a failed export never
// leaves a half-written file.
class AtomicOutput {
 public:
  // Throws std::runtime_error (French) when the temporary file cannot be
  // created.
  explicit AtomicOutput(std::filesystem::path target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  std::ostream& stream() { return out_; }
  void write(std::string_view text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  // Flushes, checks every write succeeded and renames into place; throws
  // std::runtime_error when that fails.
  void commit();

 private:
  StagedFile staged_;
  std::ofstream out_;
};

}  // namespace tarnwick::cli
