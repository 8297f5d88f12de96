#pragma once
// The wizard's one shared state record, its event queues and broadcast, and
// the interceptor that turns the scan's printed lines into events.
//
// Threads: the main thread (watchdog), one thread per connection, at most one
// pipeline thread. Flags are atomics; the lists, the project path and the
// error text change under `state().lock`, held only for the moment of a change
// or a copy. An event stream owns one EventQueue: many producers (pipeline,
// interceptor), one consumer (its connection thread); putting never blocks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"

namespace tarnwick::cli::wizard {

namespace fs = std::filesystem;

// An event: {"type": ..., further fields}.
using Event = Json;

// A database chosen by the user.
struct FileRecord {
  std::string path;  // full path
  std::string name;  // file name
  double size_mb = 0.0;
};
Json to_json(const FileRecord& f);

// An unbounded first-in first-out queue of events plus an end marker.
class EventQueue {
 public:
  enum class Got { Event, End, Timeout };
  void put(Event event);
  void put_end();
  // Waits up to `timeout` for the next item.
  Got get(Event& out, std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::optional<Event>> items_;  // nullopt: the end marker
};

// Watchdog and stream timings, in seconds. The defaults are the product's;
// TARNWICK_WIZARD_HEARTBEAT_TIMEOUT, TARNWICK_WIZARD_WATCHDOG_POLL,
// TARNWICK_WIZARD_HEARTBEAT_GRACE and TARNWICK_WIZARD_KEEPALIVE override them
// (tests).
struct Timings {
  double heartbeat_timeout = 30.0;
  double watchdog_poll = 5.0;
  double heartbeat_grace = 20.0;
  double keepalive = 30.0;
  static Timings from_environment();
};

struct WizardState {
  std::mutex lock;  // guards the members without an atomic type
  std::vector<FileRecord> selected_files;
  std::optional<fs::path> project_path;
  std::optional<std::string> error;
  std::vector<std::shared_ptr<EventQueue>> sse_subscribers;
  // The reports of the last run, by format ("word", "pptx", "xlsx"):
  // {"path": written file} or {"error": why it failed}; null when the
  // project was opened rather than produced by a run.
  Json run_reports;
  // What the page shows of the current or last run, kept from its events so
  // that a page reloaded or opened in another tab rebuilds it whole:
  // started_at, ended_at (wall clock seconds), step, percent, dbs
  // [{index, file, state: waiting|running|done|partial|failed, phase,
  // message, objects}], counts {analysed, partial, failed, waiting},
  // warnings [text], kept (the earlier project's message), outcome.
  Json run_progress;

  std::atomic<bool> is_running{false};
  std::atomic<bool> is_complete{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> cancelled{false};  // the last run stopped at a cancellation point
  std::atomic<bool> shutdown_requested{false};
  std::atomic<double> last_heartbeat;  // wall clock, seconds

  Timings timings;

  WizardState();
  std::optional<fs::path> project() {
    std::lock_guard g(lock);
    return project_path;
  }
  std::vector<FileRecord> files() {
    std::lock_guard g(lock);
    return selected_files;
  }
};

// The one instance, created on first use.
WizardState& state();
// Back to a fresh state (tests): empty lists, flags cleared, streams ended.
void reset_state();

// Serialises the routes' use of the project file.
std::mutex& db_lock();

double wall_clock();

// A new run over these files: every database waiting.
void _begin_progress(const std::vector<FileRecord>& files);
// The run's record updated with one event (under state().lock).
void _record_progress(const Event& event);

// Puts the event into every open stream's queue (a copy of the list is
// taken under the lock); events with no stream open are lost.
void _broadcast(const Event& event);
// The end marker into every queue now open; it closes those streams.
void _end_streams();

// Raw phase name to its French label.
std::string _friendly_phase(std::string_view raw);

// A text sink for one scanned database: "> phase:" lines become
// "scan_phase" events, lines holding "erreur(s)" become "scan_warning"
// events, everything else is dropped. As a Console, each out() line is one
// written line; err() lines go to `errors` (when given).
class _StreamInterceptor : public Console {
 public:
  _StreamInterceptor(std::string file_name, int file_index, int total_files, Console* errors = nullptr);
  // Appends text; every complete line is processed; returns text.size().
  size_t write(std::string_view text);
  void flush() {}
  void out(std::string_view line) override;
  void err(std::string_view line) override;

 private:
  void line(std::string_view raw);
  std::string file_;
  int index_;
  int total_;
  Console* errors_;
  std::string buffer_;
  std::mutex mu_;
};

}  // namespace tarnwick::cli::wizard
