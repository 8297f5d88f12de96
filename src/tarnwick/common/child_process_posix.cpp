#include "tarnwick/common/child_process.hpp"

#include "tarnwick/common/child_lines.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <map>

extern char** environ;

namespace tarnwick {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = high(fds[1]);
    return write >= 0;
  }
  // The same descriptor moved to 10 or above (still closed on exec).
  static int high(int fd) {
    if (fd >= 10) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
};

}  // namespace

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

ChildOutcome run_child(const ChildOptions& options, const ChildLineHandler& on_line) {
  ChildOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  if (options.argv.empty()) {
    outcome.start_error = "aucun programme a lancer";
    return outcome;
  }

  // Arguments and environment, prepared for the spawn.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::map<std::string, std::string> overrides(options.env.begin(), options.env.end());
  std::vector<std::string> env_items;
  for (char** e = environ; e && *e; ++e) {
    std::string item(*e);
    const std::string key = item.substr(0, item.find('='));
    if (!overrides.count(key)) env_items.push_back(std::move(item));
  }
  for (const auto& [k, v] : overrides) env_items.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);

  Pipe out, err, channel;
  if (!out.open() || !err.open() || (options.channel_fd > 0 && !channel.open())) {
    outcome.start_error = std::string("creation des tubes impossible : ") + std::strerror(errno);
    return outcome;
  }
  const int dev_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int channel_fd = options.channel_fd;

  // posix_spawn starts the child without copying this process's memory
  // (the parent may be large and run several threads): the child gets its
  // own process group, /dev/null as standard input, the pipes as standard
  // output and error, and the channel on its fixed number. Every pipe end
  // sits at 10 or above, so no duplication below overwrites another.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  if (dev_null >= 0) posix_spawn_file_actions_adddup2(&actions, dev_null, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (channel_fd > 0) posix_spawn_file_actions_adddup2(&actions, channel.write, channel_fd);
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (dev_null >= 0) ::close(dev_null);
  if (spawn_error != 0) {
    outcome.start_error = "lancement de " + options.argv[0] + " impossible : " + std::strerror(spawn_error);
    return outcome;
  }
  out.close_write();
  err.close_write();
  channel.close_write();
  outcome.started = true;

  LineBuffer out_lines(ChildStream::Stdout, on_line), err_lines(ChildStream::Stderr, on_line),
      channel_lines(ChildStream::Channel, on_line);
  struct Source {
    int fd;
    LineBuffer* lines;
  };
  std::vector<Source> sources = {{out.read, &out_lines}, {err.read, &err_lines}};
  if (channel.read >= 0) sources.push_back({channel.read, &channel_lines});

  const bool limited = options.timeout_seconds > 0.0;
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(limited ? options.timeout_seconds : 0.0));
  char buf[65536];
  // The child is stopped once, at the time limit or when cancelled.
  auto stop_when_due = [&] {
    if (outcome.timed_out) return;
    const bool cancelled = options.cancel && options.cancel->load();
    if (!cancelled && !(limited && std::chrono::steady_clock::now() >= deadline)) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    outcome.timed_out = true;
  };
  // How long a wait may last: until the time limit, and a tenth of a second
  // at most when a cancel flag is to be watched.
  auto next_wait_ms = [&] {
    int wait_ms = -1;
    if (!outcome.timed_out) {
      if (limited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 60000));
      }
      if (options.cancel) wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100);
    }
    return wait_ms;
  };
  while (!sources.empty()) {
    stop_when_due();
    const int wait_ms = next_wait_ms();
    std::vector<pollfd> fds;
    for (const Source& s : sources) fds.push_back({s.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(sources[i].fd, buf, sizeof buf);
      if (n > 0) {
        sources[i].lines->feed(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        sources[i].lines->finish();
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }

  // Wait for the end without reaping, so that the group id stays ours
  // while whatever the child left behind in its group is killed. The wait
  // is on a descriptor of the process, woken the moment it ends (still
  // bounded by the time limit and the cancel flag); a kernel without
  // process descriptors falls back to checking every millisecond.
#ifdef SYS_pidfd_open
  const int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  const int process_fd = -1;
#endif
  for (;;) {
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) break;
    stop_when_due();
    if (process_fd < 0) {
      usleep(1000);
      continue;
    }
    pollfd ended{process_fd, POLLIN, 0};
    poll(&ended, 1, next_wait_ms());
  }
  if (process_fd >= 0) ::close(process_fd);
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  outcome.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace tarnwick
