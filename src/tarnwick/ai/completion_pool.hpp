#pragma once
// A fixed set of worker threads that run a list of tasks and hand their
// results back to the calling thread in order of completion. Used by the
// enrichment and the synthesis: the tasks only exchange messages with the AI
// service; everything else stays with the caller of next().
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::ai {

template <class Result>
class CompletionPool {
 public:
  // Tasks must not throw. At least one thread, never more than tasks.
  CompletionPool(int workers, std::vector<std::function<Result()>> tasks) : tasks_(std::move(tasks)) {
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(1, workers)), tasks_.size());
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~CompletionPool() {
    stop_ = true;  // tasks not yet started are not run
    for (auto& t : threads_) t.join();
  }
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  // The next finished (task index, result); nothing once every task's
  // result was handed out.
  std::optional<std::pair<size_t, Result>> next() {
    if (delivered_ == tasks_.size()) return std::nullopt;
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !done_.empty(); });
    auto item = std::move(done_.front());
    done_.pop_front();
    ++delivered_;
    return item;
  }

 private:
  void work() {
    for (;;) {
      if (stop_) return;
      const size_t i = next_task_++;
      if (i >= tasks_.size()) return;
      Result r = tasks_[i]();
      {
        std::lock_guard lock(mu_);
        done_.emplace_back(i, std::move(r));
      }
      ready_.notify_one();
    }
  }

  std::vector<std::function<Result()>> tasks_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_task_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::pair<size_t, Result>> done_;
  size_t delivered_ = 0;
};

}  // namespace tarnwick::ai
