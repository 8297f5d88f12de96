#pragma once
// Running another program as a child process: an argument vector executed
// directly (no shell), its standard output, standard error and an optional
// message channel read line by line as they arrive, a time limit after
// which the child and its process group are killed, and how it ended.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

enum class ChildStream { Stdout, Stderr, Channel };

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  // Variables set (or replaced) in the child's environment, which is
  // otherwise this process's.
  std::vector<std::pair<std::string, std::string>> env;
  // Seconds before the child is killed; 0 or less: no limit.
  double timeout_seconds = 0.0;
  // Gives the child a message channel on this descriptor number (3 or
  // more); 0: none.
  int channel_fd = 0;
  // When given and set (from another thread), the child and its group are
  // killed within a tenth of a second, as at the time limit.
  const std::atomic<bool>* cancel = nullptr;
};

struct ChildOutcome {
  bool started = false;
  std::string start_error;  // why it could not be started
  bool timed_out = false;   // killed at the time limit, or cancelled
  bool exited = false;      // ended by itself: exit_code is valid
  int exit_code = -1;
  int signal = 0;           // the signal that ended it, when not exited
  double elapsed_s = 0.0;
};

// Called on the calling thread for each complete line (without its newline;
// a last line without one is delivered at the end).
using ChildLineHandler = std::function<void(ChildStream stream, std::string_view line)>;

// Runs the child to its end. Standard input is /dev/null. Never throws for
// the child's own failures; they are in the outcome.
ChildOutcome run_child(const ChildOptions& options, const ChildLineHandler& on_line);

// "SIGSEGV"-style name of a signal ("signal <n>" when unknown).
std::string signal_name(int signal);

}  // namespace tarnwick
