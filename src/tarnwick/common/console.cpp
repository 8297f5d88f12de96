/*
 * Sends output lines either to two C streams or to memory, each under a mutex so that calls from
 * several threads do not mix their text. StreamConsole guards both of its streams with one mutex;
 * CaptureConsole hands out copies of its lists, so a reader keeps no view into data still being
 * added to.
 */
#include "tarnwick/common/console.hpp"

namespace tarnwick {
namespace {
// The caller holds the mutex, which keeps the text and its newline together.
void write_line(std::FILE* f, std::string_view line) {
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
  // Drops the stream's error flag, so one failed write leaves no mark on later calls.
  std::clearerr(f);
}
}  // namespace

void StreamConsole::out(std::string_view line) {
  std::lock_guard lock(mu_);
  write_line(out_, line);
}

void StreamConsole::err(std::string_view line) {
  std::lock_guard lock(mu_);
  write_line(err_, line);
}

void StreamConsole::progress(std::string_view text) {
  std::lock_guard lock(mu_);
  if (out_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\r', out_);
  std::fflush(out_);
  std::clearerr(out_);
}

Console& process_console() {
  // Built on the first call, once even when threads race for it.
  static StreamConsole console(stdout, stderr);
  return console;
}

void CaptureConsole::out(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.push_back({false, std::string(line)});
}

void CaptureConsole::err(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.push_back({true, std::string(line)});
}

void CaptureConsole::progress(std::string_view text) {
  std::lock_guard lock(mu_);
  progress_.emplace_back(text);
}

std::vector<std::string> CaptureConsole::progress_lines() const {
  std::lock_guard lock(mu_);
  return progress_;
}

std::vector<CaptureConsole::Line> CaptureConsole::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string CaptureConsole::out_text() const {
  std::lock_guard lock(mu_);
  std::string s;
  for (const auto& l : lines_)
    if (!l.is_err) s += l.text + "\n";
  return s;
}

std::string CaptureConsole::err_text() const {
  std::lock_guard lock(mu_);
  std::string s;
  for (const auto& l : lines_)
    if (l.is_err) s += l.text + "\n";
  return s;
}

}  // namespace tarnwick
