#pragma once
// The small operating-system services the program needs, one interface for
// both systems: platform_posix.cpp (Linux) and platform_windows.cpp
// (Windows) implement it. Paths and texts are UTF-8 on both.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// Called first thing: standard streams usable (Linux: /dev/null put on any
// of descriptors 0, 1, 2 that is closed, so that printing succeeds silently
// and no file opened later takes a standard descriptor), a vanished reader
// does not end the process (SIGPIPE ignored), the console speaks UTF-8.
void prepare_process();

// The command line as UTF-8 words (Windows gives it in UTF-16).
std::vector<std::string> utf8_arguments(int argc, char** argv);

int process_id();

// An environment variable's value as UTF-8 (Windows keeps the environment in
// UTF-16: a value typed in a console keeps its accents); nullopt when unset.
std::optional<std::string> environment(const std::string& name);

// Sets an environment variable of this process (kept when present and
// `overwrite` is false), `value` in UTF-8. False when it could not be set.
bool set_environment(const std::string& name, const std::string& value, bool overwrite);
void unset_environment(const std::string& name);

// Broken-down UTC and local times, and UTC broken-down time back to seconds.
std::tm utc_time(std::time_t t);
std::tm local_time(std::time_t t);
std::time_t from_utc_time(std::tm tm);

// Creates a new folder only this user can enter, named prefix + a unique
// suffix, inside `parent`. Throws std::runtime_error with the reason.
std::filesystem::path make_private_folder(const std::filesystem::path& parent, const std::string& prefix);

// A path as UTF-8 text (path::string() is the local code page on Windows).
inline std::string utf8_path(const std::filesystem::path& path) {
  const auto s = path.u8string();
  return std::string(s.begin(), s.end());
}
// A path from UTF-8 text. Use it rather than path(std::string): on Windows
// the C++ library reads narrow text in the C locale, not as UTF-8. A path
// passes through unchanged, so any file argument can be wrapped.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::filesystem::path path_from_utf8(const std::string& text) { return path_from_utf8(std::string_view(text)); }
inline std::filesystem::path path_from_utf8(const char* text) { return path_from_utf8(std::string_view(text)); }
inline const std::filesystem::path& path_from_utf8(const std::filesystem::path& path) { return path; }

// This user's home folder: HOME when set, else the account's (Windows:
// USERPROFILE); empty when neither is known.
std::filesystem::path home_folder();

// A small settings file that only this user (or the administrator) can have
// written. Linux: owned by this user or root, a regular file, writable by no
// other user (group write only for the user's own private group). Windows:
// owned by this user, the administrators or the system account (the access
// list is not read). `why` says in French why a file was refused.
struct SettingsFile {
  enum class State { read, missing, refused };
  State state = State::missing;
  std::string text;
  std::string why;
};
// Throws std::runtime_error when the file exists but cannot be read.
SettingsFile read_settings_file(const std::filesystem::path& path, std::size_t max_bytes);

// The running program's own file.
std::filesystem::path executable_path();

// True when `program` is an executable file in a folder of PATH.
bool program_on_path(const std::string& program);

// True when another program holds the file in a way that keeps readers
// out (a lock, or Windows' sharing mode).
bool locked_by_other(const std::filesystem::path& file);

// Fills `bytes` from the system's random source; false when it could not.
bool system_random(unsigned char* bytes, size_t count);

// True when a TCP socket can be bound to 127.0.0.1:port.
bool can_bind_loopback(int port);

// Creates `path` (which must not exist), writes every byte and makes them
// durable before returning. Throws std::runtime_error with the system's
// reason; a partial file is removed.
void write_new_file_durably(const std::filesystem::path& path, std::string_view bytes);

// The message channel a parent handed to this process as descriptor
// `number` (see ChildOptions::channel_fd), or -1 when it gave none.
int inherited_channel(int number);

// Writes every byte to a descriptor; false when the reader is gone.
bool write_all(int fd, std::string_view data);

// Physical memory available to new processes now, in megabytes (0 when the
// system does not say).
long long available_memory_mb();

// Caps this process's memory at `megabytes`; an allocation refused past it
// ends the process at once with `exit_code`.
void cap_own_memory(long long megabytes, int exit_code);

// Calls `handler` (with the signal number) on Ctrl+C and on a request to
// end (SIGTERM; Windows: Ctrl+Break too). Blocking calls are not resumed.
void on_interrupt(void (*handler)(int));

// Test faults: ends the process as a crash would, or blocks forever.
[[noreturn]] void crash_now();
[[noreturn]] void hang_forever();

// Another name for an existing file, free of the characters ; { } that
// would end or open a value in an ODBC connection string (Linux: the
// descriptor's /proc/self/fd name, held open; Windows: the short 8.3 name).
// The path itself when it has none of them; empty when no such name exists.
class ConnectionSafePath {
 public:
  explicit ConnectionSafePath(const std::string& utf8_path);
  ~ConnectionSafePath();
  ConnectionSafePath(const ConnectionSafePath&) = delete;
  ConnectionSafePath& operator=(const ConnectionSafePath&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A file read at offsets (several threads may read at once).
class RandomAccessFile {
 public:
  // Throws std::runtime_error when the file cannot be opened or is not a
  // regular file.
  explicit RandomAccessFile(const std::string& utf8_path);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to len bytes at off; returns the count read (short at the end
  // of the file). Throws std::runtime_error on a read error.
  size_t read_at(char* buffer, size_t len, std::uint64_t off) const;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tarnwick::platform
