#pragma once
// Output sinks. Every operation that prints takes a Console; each call writes
// one line (a newline is appended) and flushes it at once. The entry point
// binds a StreamConsole to the process streams; the wizard hands the scan a
// sink that turns lines into events; in-process callers may discard.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
  // Rewrites one status line in place on standard output (ended by a carriage
  // return, no line feed); sinks that are not a terminal's may ignore it.
  virtual void progress(std::string_view) {}
};

// Writes to two C streams; write failures (closed or invalid streams) are
// ignored, so printing always succeeds.
class StreamConsole : public Console {
 public:
  StreamConsole(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void progress(std::string_view text) override;

 private:
  std::FILE* out_;
  std::FILE* err_;
  std::mutex mu_;
};

// The process's standard output and error.
Console& process_console();

class NullConsole : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// Keeps every line (thread-safe); for tests and interceptors.
class CaptureConsole : public Console {
 public:
  struct Line {
    bool is_err;
    std::string text;
  };
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void progress(std::string_view text) override;
  std::vector<Line> lines() const;
  std::vector<std::string> progress_lines() const;
  std::string out_text() const;  // out lines joined, each ending with '\n'
  std::string err_text() const;

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  std::vector<std::string> progress_;
};

// Hands each line to a callback (is_err, text).
class CallbackConsole : public Console {
 public:
  explicit CallbackConsole(std::function<void(bool, std::string_view)> fn) : fn_(std::move(fn)) {}
  void out(std::string_view line) override { fn_(false, line); }
  void err(std::string_view line) override { fn_(true, line); }

 private:
  std::function<void(bool, std::string_view)> fn_;
};

}  // namespace tarnwick
