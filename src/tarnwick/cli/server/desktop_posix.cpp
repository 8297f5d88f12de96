/*
 * Starts a browser as a child process and chooses the folder that holds the private pages.
 * _launch_url splits each $BROWSER entry into words, puts the address in and spawns it; the first
 * that starts ends the search, and xdg-open is tried when none does. A child still running is left
 * to a background thread that collects its status.
 */
#include "tarnwick/cli/server/desktop.hpp"


#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::cli::server {

namespace fs = std::filesystem;

namespace {

// Splits a command line at blanks (no quoting: $BROWSER holds plain commands).
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(command);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Starts argv detached; gives its pid, or -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // No shell is involved, so an "&" in an address stays inside its argument. The call returns an
  // error number, 0 on success, and args borrows argv's strings until then.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reaps the child in the background so that it never stays a zombie.
void reap_later(pid_t pid) {
  // pid is captured by value because the detached thread outlives this call.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace

bool _launch_url(const std::string& url) {
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    std::string list = browser;
    size_t start = 0;
    // For "a:b %s" (6 characters) start goes 0, 2, 7, and 7 ends the loop. Empty entries, as in
    // "a::b", yield no words and are skipped.
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      std::string command = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      start = colon == std::string::npos ? list.size() + 1 : colon + 1;
      auto argv = words(command);
      if (argv.empty()) continue;
      bool placed = false;
      // Replacing after the split keeps the address in one argument; the first "%s" of each word
      // is replaced.
      for (auto& a : argv)
        if (auto at = a.find("%s"); at != std::string::npos) a.replace(at, 2, url), placed = true;
      if (!placed) argv.push_back(url);
      if (pid_t pid = spawn(argv); pid > 0) {
        reap_later(pid);
        return true;
      }
    }
  }
  pid_t pid = spawn({"xdg-open", url});
  if (pid <= 0) return false;
  // xdg-open normally hands the address over and ends at once; a quick
  // non-zero status means it found no browser.
  for (int i = 0; i < 30; ++i) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Death by a signal counts as failure too. While the child runs, waitpid gives 0 and the loop
    // polls on, 30 times 100 ms, about 3 seconds.
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The status can't be obtained, so the start itself counts as success.
    if (done < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reap_later(pid);
  return true;
}

fs::path private_pages_parent() {
  std::error_code ec;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::is_directory(home, ec)) {
    const fs::path parent = fs::path(home) / ".local" / "share" / "tarnwick";
    fs::create_directories(parent, ec);
    if (!ec && fs::is_directory(parent, ec)) {
      // Sets owner-only access even on a folder that already existed; if that fails, the temporary
      // folder is used instead.
      fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (!ec) return parent;
    }
  }
  return fs::temp_directory_path();
}

}  // namespace tarnwick::cli::server
