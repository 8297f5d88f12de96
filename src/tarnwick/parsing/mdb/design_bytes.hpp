#pragma once
// A design's bytes read front to back, little-endian, every length checked
// against what is left: the cursor both design readers (Access 97, and
// Access 2000 and later) parse over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

class DesignBytes {
 protected:
  // `what`: how a fault names the design ("conception", "conception Access 97").
  DesignBytes(std::string_view b, const char* what) : b_(b), what_(what) {}

  [[noreturn]] void fail(const char* why) const { throw StorageFormatError(std::string(what_) + " illisible (" + why + ")"); }
  void need(size_t n) const {
    if (n > b_.size() - pos_) fail("donnees tronquees");
  }
  uint32_t u(size_t n) {
    need(n);
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b_[pos_ + i]);
    pos_ += n;
    return v;
  }
  std::string_view bytes(size_t n) {
    need(n);
    const std::string_view data = b_.substr(pos_, n);
    pos_ += n;
    return data;
  }

  std::string_view b_;
  size_t pos_ = 0;

 private:
  const char* what_;
};

}  // namespace tarnwick::mdb
