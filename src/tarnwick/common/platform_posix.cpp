#include "tarnwick/common/platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarnwick::platform {

namespace fs = std::filesystem;

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd < 0) continue;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

int process_id() { return static_cast<int>(::getpid()); }

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool set_environment(const std::string& name, const std::string& value, bool overwrite) {
  return ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
}

void unset_environment(const std::string& name) { ::unsetenv(name.c_str()); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::time_t from_utc_time(std::tm tm) { return timegm(&tm); }

fs::path make_private_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))  // mode 0700, unique name
    throw std::runtime_error(std::string(std::strerror(errno)) + ": '" + pattern + "'");
  return fs::path(buf.data());
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return {};
}

namespace {

// A group that holds this user alone: named after the user, no other member.
bool private_group_of_user(gid_t gid) {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_name) return false;
  const std::string user = pw->pw_name;
  const group* gr = ::getgrgid(gid);
  if (!gr || !gr->gr_name || user != gr->gr_name) return false;
  for (char** m = gr->gr_mem; m && *m; ++m)
    if (user != *m) return false;
  return true;
}

}  // namespace

SettingsFile read_settings_file(const fs::path& path, std::size_t max_bytes) {
  SettingsFile f;
  // The descriptor is checked, not the name: what is read is what was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return f;
    throw std::runtime_error(std::string(std::strerror(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error(std::string(std::strerror(errno)));
  f.state = SettingsFile::State::refused;
  if (!S_ISREG(st.st_mode)) {
    f.why = "pas un fichier ordinaire";
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    f.why = "appartient a un autre utilisateur (uid " + std::to_string(st.st_uid) + ")";
  } else if (st.st_mode & S_IWOTH) {
    f.why = "modifiable par tous les utilisateurs";
  } else if ((st.st_mode & S_IWGRP) && !private_group_of_user(st.st_gid)) {
    f.why = "modifiable par les membres de son groupe (gid " + std::to_string(st.st_gid) + ")";
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    f.why = "plus de " + std::to_string(max_bytes) + " octets";
  }
  if (!f.why.empty()) return f;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > max_bytes) {
      f.why = "plus de " + std::to_string(max_bytes) + " octets";
      return f;
    }
  }
  f.state = SettingsFile::State::read;
  f.text = std::move(text);
  return f;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// An exclusive flock, or a write lock taken with fcntl (office suites).
bool locked_by_other(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = false;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    locked = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = true;
  }
  ::close(fd);
  return locked;
}

bool system_random(unsigned char* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool can_bind_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void write_new_file_durably(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  auto fail = [&] {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(path, ec);
    throw std::runtime_error(std::strerror(e));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail();
  if (::close(fd) != 0) {
    fd = -1;
    fail();
  }
}

int inherited_channel(int number) { return fcntl(number, F_GETFD) != -1 ? number : -1; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {
int memory_exit_code = 1;
}

// Caps the address space. Libraries in C that abort on a failed allocation
// end the process by SIGABRT instead: stopped either way.
long long available_memory_mb() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<long long>(pages) * page >> 20;
}

void cap_own_memory(long long megabytes, int exit_code) {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(megabytes) << 20;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  setrlimit(RLIMIT_AS, &lim);
  memory_exit_code = exit_code;
  std::set_new_handler([] { _exit(memory_exit_code); });
}

void on_interrupt(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void crash_now() {
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  std::abort();
}

void hang_forever() {
  for (;;) pause();
}

ConnectionSafePath::ConnectionSafePath(const std::string& utf8_path) : path_(utf8_path) {
  if (utf8_path.find_first_of(";{}") == std::string::npos) return;
  fd_ = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  path_ = fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string();
}

ConnectionSafePath::~ConnectionSafePath() {
  if (fd_ >= 0) ::close(fd_);
}

RandomAccessFile::RandomAccessFile(const std::string& utf8_path) {
  const int fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("pas un fichier ordinaire");
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

size_t RandomAccessFile::read_at(char* buffer, size_t len, std::uint64_t off) const {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer + got, len - got, static_cast<off_t>(off + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace tarnwick::platform
