#pragma once
// Evidence of use read beside a database, never from it: the lock file
// Access keeps while a database is open (.ldb for .mdb, .laccdb for .accdb)
// names the machines and users that had it open; dates of the catalogue say
// when its design last changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::estate {

struct LockEntry {
  std::string machine;
  std::string user;
};

// The lock file beside `database` (same stem, .ldb or .laccdb), if any.
std::optional<std::filesystem::path> lock_file_for(const std::filesystem::path& database);

// The entries of a lock file: 64-byte slots, a machine name then a user
// name of 32 bytes each (Windows-1252, NUL-padded). Empty slots and a short
// tail are skipped; at most 255 slots are read (Jet's user limit).
std::vector<LockEntry> read_lock_entries(std::string_view bytes);
std::vector<LockEntry> read_lock_file(const std::filesystem::path& path);

// Whole months from an ISO date (YYYY-MM-DD...) to another; nullopt when
// either is not a date.
std::optional<int> months_between(std::string_view from, std::string_view to);
// Whether a text is an ISO date months_between accepts.
bool months_between_valid(std::string_view date);
// The ISO date a year before `today` (same month and day, 28 February for
// 29 February).
std::string year_before(std::string_view today);

// A file time as an ISO UTC text (2011-06-18T11:01:37), nullopt when unknown.
std::optional<std::string> file_time_text(const std::filesystem::path& path);

}  // namespace tarnwick::estate
