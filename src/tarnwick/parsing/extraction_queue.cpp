#include "tarnwick/parsing/extraction_queue.hpp"


#include "tarnwick/common/platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick {

std::optional<size_t> parse_scan_jobs(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > static_cast<long>(MAX_SCAN_JOBS)) return std::nullopt;
  return static_cast<size_t>(n);
}

size_t machine_scan_jobs(unsigned processors, long long available_mb) {
  size_t jobs = std::clamp<size_t>(processors, 1, MAX_SCAN_JOBS);
  if (available_mb > 0) jobs = std::min<size_t>(jobs, static_cast<size_t>(std::max(1LL, available_mb / SCAN_JOB_MEMORY_MB)));
  return jobs;
}

size_t default_scan_jobs() {
  if (const char* v = std::getenv("TARNWICK_SCAN_JOBS"))
    if (auto jobs = parse_scan_jobs(v)) return *jobs;
  return machine_scan_jobs(std::thread::hardware_concurrency(), platform::available_memory_mb());
}

// Holds lines back until a target console is attached, then writes through.
class ExtractionQueue::HeldConsole : public Console {
 public:
  void out(std::string_view line) override { write(false, line); }
  void err(std::string_view line) override { write(true, line); }

  void attach(Console& target) {
    std::lock_guard lock(mu_);
    for (const auto& [is_err, text] : held_) {
      if (is_err) target.err(text);
      else target.out(text);
    }
    held_.clear();
    held_.shrink_to_fit();
    target_ = &target;
  }
  void detach() {
    std::lock_guard lock(mu_);
    target_ = nullptr;
  }

 private:
  void write(bool is_err, std::string_view line) {
    std::lock_guard lock(mu_);
    if (!target_) {
      held_.emplace_back(is_err, std::string(line));
    } else if (is_err) {
      target_->err(line);
    } else {
      target_->out(line);
    }
  }

  std::mutex mu_;
  std::vector<std::pair<bool, std::string>> held_;
  Console* target_ = nullptr;
};

struct ExtractionQueue::Slot {
  HeldConsole console;
  bool done = false;
  std::optional<PreparedBase> result;
  std::exception_ptr error;
};

ExtractionQueue::ExtractionQueue(std::vector<std::filesystem::path> bases, double timeout_seconds,
                                 Extractor& extractor, size_t jobs)
    : bases_(std::move(bases)),
      timeout_seconds_(timeout_seconds),
      extractor_(extractor),
      jobs_(extractor.parallel_safe() ? std::max<size_t>(jobs, 1) : 1) {
  if (jobs_ == 1) return;  // extracted when taken
  for (size_t i = 0; i < bases_.size(); ++i) slots_.push_back(std::make_unique<Slot>());
  const size_t threads = std::min(jobs_, bases_.size());
  for (size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

void ExtractionQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
}

ExtractionQueue::~ExtractionQueue() { stop(); }

void ExtractionQueue::work() {
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock lock(mu_);
      // The window: a database may start once fewer than
      // EXTRACTED_AHEAD_PER_JOB * jobs_ databases are being extracted or
      // waiting to be taken (at most jobs_ run at once: one per worker).
      changed_.wait(lock, [&] {
        return stopping_ || next_to_start_ >= bases_.size() || next_to_start_ < taken_ + EXTRACTED_AHEAD_PER_JOB * jobs_;
      });
      if (stopping_ || next_to_start_ >= bases_.size()) return;
      index = next_to_start_++;
    }
    Slot& slot = *slots_[index];
    std::optional<PreparedBase> result;
    std::exception_ptr error;
    try {
      result = prepare_base(extract_base(bases_[index], timeout_seconds_, extractor_, slot.console));
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      slot.result = std::move(result);
      slot.error = error;
      slot.done = true;
    }
    changed_.notify_all();
  }
}

PreparedBase ExtractionQueue::take_next(Console& console) {
  std::unique_lock lock(mu_);
  if (taken_ >= bases_.size() || stopping_)
    throw std::logic_error("aucune base restante dans la file d'extraction");
  if (jobs_ == 1) {  // nothing runs ahead: extracted here, now
    const size_t index = taken_++;
    lock.unlock();
    return prepare_base(extract_base(bases_[index], timeout_seconds_, extractor_, console));
  }
  Slot& slot = *slots_[taken_];
  lock.unlock();
  slot.console.attach(console);
  lock.lock();
  changed_.wait(lock, [&] { return slot.done; });
  slot.console.detach();
  ++taken_;
  std::optional<PreparedBase> result = std::move(slot.result);
  const std::exception_ptr error = slot.error;
  slots_[taken_ - 1].reset();  // its lines and records are no longer needed here
  lock.unlock();
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace tarnwick
