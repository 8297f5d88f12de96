/*
 * Summarises a stream of column values in bounded memory. hash_bytes supplies well-mixed 64-bit
 * hashes, DistinctSketch keeps one small rank per register and derives a distinct count from them,
 * and FrequencyTable counts values under keys that frequency_key shortens when they are long.
 */
#include "tarnwick/profile/sketch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarnwick::profile {

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t h = 1469598103934665603ULL ^ seed;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // splitmix64 finaliser: FNV's low bits are weak for the register index.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

void DistinctSketch::add_hash(std::uint64_t h) {
  const unsigned index = static_cast<unsigned>(h >> 52);  // top 12 bits
  // Shifting out the index leaves 52 hash bits, with the guard just below them, so the rank runs
  // from 1 to 53. Remaining bits that start 001 have two leading zeros and give rank 3.
  const std::uint64_t rest = (h << 12) | (1ULL << 11);    // guard bit bounds the rank
  const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
  if (rank > registers_[index]) registers_[index] = rank;
}

double DistinctSketch::estimate() const {
  constexpr double m = 4096.0;
  double sum = 0.0;
  int zeros = 0;
  for (auto r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    if (r == 0) ++zeros;
  }
  const double alpha = 0.7213 / (1.0 + 1.079 / m);
  double e = alpha * m * m / sum;
  // With 4000 of 4096 registers still zero this gives 4096 * ln(1.024), about 97. An empty sketch
  // gives ln(1), hence 0.
  if (e <= 2.5 * m && zeros > 0) e = m * std::log(m / zeros);  // linear counting for small sets
  return e;
}

std::string frequency_key(std::string_view value) {
  if (value.size() <= 64) return std::string(value);
  std::string key(value.substr(0, 48));
  const std::uint64_t h = hash_bytes(value);
  // A shortened key is 48 + 1 + 8 = 57 bytes; top() recognises it by the separator standing
  // exactly nine bytes from the end.
  key.push_back('\x1f');
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
  return key;
}

void FrequencyTable::add(std::string_view value) {
  std::string long_key;
  std::string_view key = value;
  // long_key is declared outside the branch because key is a view into it until the emplace.
  if (value.size() > 64) key = long_key = frequency_key(value);
  auto it = counts_.find(key);
  if (it != counts_.end()) {
    ++it->second;
    return;
  }
  // Only a new value meeting a full table freezes it, so holding exactly limit_ values is still
  // exact.
  if (counts_.size() >= limit_) {
    frozen_ = true;
    return;
  }
  counts_.emplace(std::string(key), 1);
}

std::vector<std::pair<std::string, long long>> FrequencyTable::top(size_t n) const {
  std::vector<std::pair<std::string, long long>> all(counts_.begin(), counts_.end());
  auto better = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
  const size_t k = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), better);
  all.resize(k);
  for (auto& [v, c] : all)
    if (auto cut = v.find('\x1f'); cut != std::string::npos && v.size() == cut + 9) v = v.substr(0, cut) + "...";
  return all;
}

}  // namespace tarnwick::profile
