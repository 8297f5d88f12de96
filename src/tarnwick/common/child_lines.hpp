#pragma once
// A child's output stream cut into lines (for the run_child implementations).
#include <string>
#include <string_view>

#include "tarnwick/common/child_process.hpp"

namespace tarnwick {

// Splits a byte stream into lines.
class LineBuffer {
 public:
  LineBuffer(ChildStream stream, const ChildLineHandler& on_line) : stream_(stream), on_line_(on_line) {}
  void feed(const char* data, size_t n) {
    buf_.append(data, n);
    size_t start = 0;
    for (size_t nl; (nl = buf_.find('\n', start)) != std::string::npos; start = nl + 1) {
      on_line_(stream_, std::string_view(buf_).substr(start, nl - start));
    }
    buf_.erase(0, start);
  }
  void finish() {
    if (!buf_.empty()) on_line_(stream_, buf_);
    buf_.clear();
  }

 private:
  ChildStream stream_;
  const ChildLineHandler& on_line_;
  std::string buf_;
};

}  // namespace tarnwick
