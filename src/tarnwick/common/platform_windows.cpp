#include "tarnwick/common/platform.hpp"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <csignal>
#include <vector>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tarnwick/common/windows_text.hpp"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

std::string last_error_text(DWORD code = GetLastError()) { return std::system_category().message(static_cast<int>(code)); }

}  // namespace

void prepare_process() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Binary standard streams: lines end with "\n" as on Linux, and bytes
  // pass unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // No "this program has stopped" dialog: a crash ends the process.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8_from_wide(wide[i]));
  LocalFree(wide);
  return out;
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::string> environment(const std::string& name) {
  const wchar_t* value = _wgetenv(wide_from_utf8(name).c_str());
  if (!value) return std::nullopt;
  return utf8_from_wide(value);
}

bool set_environment(const std::string& name, const std::string& value, bool overwrite) {
  if (!overwrite && std::getenv(name.c_str())) return true;
  // The UTF-16 form, as a console sets it; _wputenv_s keeps the C runtime's
  // copies (getenv in the ANSI code page, _wgetenv) and the process's in step.
  return _wputenv_s(wide_from_utf8(name).c_str(), wide_from_utf8(value).c_str()) == 0;
}

// An empty value removes the variable.
void unset_environment(const std::string& name) { _wputenv_s(wide_from_utf8(name).c_str(), L""); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::time_t from_utc_time(std::tm tm) { return _mkgmtime(&tm); }

// The folder inherits the user's temporary folder's permissions, which on
// Windows are the user's own.
fs::path make_private_folder(const fs::path& parent, const std::string& prefix) {
  unsigned char random[8];
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!system_random(random, sizeof random)) throw std::runtime_error("source aleatoire indisponible");
    std::string suffix;
    for (unsigned char b : random) suffix += "0123456789abcdefghijklmnopqrstuv"[b & 31];
    const fs::path dir = parent / path_from_utf8(prefix + suffix);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error(last_error_text() + ": '" + utf8_path(dir) + "'");
  }
  throw std::runtime_error("aucun nom libre dans '" + utf8_path(parent) + "'");
}

fs::path home_folder() {
  if (const wchar_t* home = _wgetenv(L"USERPROFILE"); home && *home) return fs::path(home);
  return {};
}

namespace {

// The owner of an open file, when the system says: this user, the
// administrators or the system account are trusted; nullopt when it cannot
// be read (the file is then taken, as before any check).
std::optional<bool> owned_by_this_user_or_admin(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
          ERROR_SUCCESS ||
      !owner) {
    if (sd) LocalFree(sd);
    return std::nullopt;
  }
  std::optional<bool> trusted;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) trusted = true;
  HANDLE token = nullptr;
  if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size))
      trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid) != 0;
    CloseHandle(token);
  }
  LocalFree(sd);
  return trusted;
}

}  // namespace

SettingsFile read_settings_file(const fs::path& path, std::size_t max_bytes) {
  SettingsFile f;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return f;
    throw std::runtime_error(last_error_text(e));
  }
  if (owned_by_this_user_or_admin(h) == false) {
    CloseHandle(h);
    f.state = SettingsFile::State::refused;
    f.why = "appartient a un autre utilisateur";
    return f;
  }
  std::string text;
  char buf[8192];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, n);
    if (text.size() > max_bytes) break;
  }
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) throw std::runtime_error(last_error_text(e));
  if (text.size() > max_bytes) {
    f.state = SettingsFile::State::refused;
    f.why = "plus de " + std::to_string(max_bytes) + " octets";
    return f;
  }
  f.state = SettingsFile::State::read;
  f.text = std::move(text);
  return f;
}

fs::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

bool program_on_path(const std::string& program) {
  std::wstring found(MAX_PATH, L'\0');
  const std::wstring name = wide_from_utf8(program);
  const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
  return n > 0;
}

// Windows keeps readers out through the sharing mode the holder chose.
bool locked_by_other(const fs::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(h);
  return false;
}

bool system_random(unsigned char* bytes, size_t count) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool can_bind_loopback(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  // Without this, Windows lets a second socket bind a port in use.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return ok;
}

void write_new_file_durably(const fs::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error(last_error_text());
  auto fail = [&] {
    const DWORD e = GetLastError();
    CloseHandle(h);
    std::error_code ec;
    fs::remove(path, ec);
    throw std::runtime_error(last_error_text(e));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) fail();
    done += n;
  }
  if (!FlushFileBuffers(h)) fail();
  CloseHandle(h);
}

// The parent passes the pipe's handle value in an environment variable
// named after the descriptor number (see child_process_windows.cpp).
int inherited_channel(int number) {
  const std::string name = "TARNWICK_CHANNEL_" + std::to_string(number);
  const char* v = std::getenv(name.c_str());
  if (!v || !*v) return -1;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(v, &end, 10);
  if (end == v || *end) return -1;
  static int fd = -2;
  if (fd == -2) fd = _open_osfhandle(static_cast<intptr_t>(value), _O_WRONLY | _O_BINARY);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const int n = _write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {
int memory_exit_code = 1;
}

long long available_memory_mb() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<long long>(status.ullAvailPhys >> 20);
}

// A job object of its own with a memory limit for the process; nested jobs
// (Windows 8 and later) let this work inside the parent's job too.
void cap_own_memory(long long megabytes, int exit_code) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = static_cast<SIZE_T>(megabytes) << 20;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
    AssignProcessToJobObject(job, GetCurrentProcess());
  // The handle stays open for the life of the process.
  memory_exit_code = exit_code;
  std::set_new_handler([] { _exit(memory_exit_code); });
}

void on_interrupt(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
  std::signal(SIGBREAK, handler);
}

void crash_now() {
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

void hang_forever() {
  for (;;) Sleep(INFINITE);
}

ConnectionSafePath::ConnectionSafePath(const std::string& utf8_path) : path_(utf8_path) {
  if (utf8_path.find_first_of(";{}") == std::string::npos) return;
  path_.clear();
  const std::wstring wide = wide_from_utf8(utf8_path);
  std::wstring shorter(32768, L'\0');
  const DWORD n = GetShortPathNameW(wide.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
  if (n == 0 || n >= shorter.size()) return;
  shorter.resize(n);
  const std::string text = utf8_from_wide(shorter);
  if (text.find_first_of(";{}") == std::string::npos) path_ = text;
}

ConnectionSafePath::~ConnectionSafePath() = default;

RandomAccessFile::RandomAccessFile(const std::string& utf8_path) {
  const std::wstring wide = wide_from_utf8(utf8_path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error(last_error_text());
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) ||
      (GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    throw std::runtime_error("pas un fichier ordinaire");
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

size_t RandomAccessFile::read_at(char* buffer, size_t len, std::uint64_t off) const {
  size_t got = 0;
  while (got < len) {
    OVERLAPPED at{};
    const std::uint64_t pos = off + got;
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(len - got, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + got, want, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw std::runtime_error(last_error_text());
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace tarnwick::platform
