#pragma once
// Bounded-memory summaries of a stream of values: a HyperLogLog distinct
// count and a frequency table that is exact up to a number of distinct values
// and then keeps counting only the values it already holds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::profile {

// 64-bit hash of a byte string (FNV-1a, then a mixing step).
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed = 0);

// HyperLogLog with 2^12 registers (standard error about 1.6 %).
class DistinctSketch {
 public:
  void add_hash(std::uint64_t h);
  double estimate() const;

 private:
  std::array<std::uint8_t, 4096> registers_{};
};

// Counts of values. Exact while it holds at most `limit` distinct values;
// past that, the table is frozen: values already held keep being counted,
// new ones are not, and counts become estimates (frequent values appear early
// in nearly every real column, and the table's memory stays bounded).
class FrequencyTable {
 public:
  explicit FrequencyTable(size_t limit = 4096) : limit_(limit) {}
  void add(std::string_view value);
  bool exact() const { return !frozen_; }
  size_t distinct() const { return counts_.size(); }
  // The `n` most frequent values, by count then value.
  std::vector<std::pair<std::string, long long>> top(size_t n) const;

 private:
  size_t limit_;
  bool frozen_ = false;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return static_cast<size_t>(hash_bytes(v)); }
  };
  std::unordered_map<std::string, long long, Hash, std::equal_to<>> counts_;
};

// The key a value is counted under: the value itself, or for a long value
// its first 48 bytes and a hash of the whole.
std::string frequency_key(std::string_view value);

}  // namespace tarnwick::profile
