#pragma once
// Little-endian fields read out of a byte range, every read checked against
// the range's end.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarnwick/parsing/jet/error.hpp"

namespace tarnwick::jet {

inline bool fits(std::string_view b, size_t off, size_t len) { return off <= b.size() && len <= b.size() - off; }

inline void need(std::string_view b, size_t off, size_t len, const char* what) {
  if (!fits(b, off, len)) damaged(std::string("structure hors limites : ") + what);
}

inline uint8_t u8(std::string_view b, size_t off) {
  need(b, off, 1, "octet");
  return static_cast<uint8_t>(b[off]);
}
inline uint16_t u16(std::string_view b, size_t off) {
  need(b, off, 2, "entier 16 bits");
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8));
}
inline uint32_t u32(std::string_view b, size_t off) {
  need(b, off, 4, "entier 32 bits");
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + size_t(i)]);
  return v;
}
inline uint64_t u64(std::string_view b, size_t off) {
  need(b, off, 8, "entier 64 bits");
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + size_t(i)]);
  return v;
}
inline double f64(std::string_view b, size_t off) {
  uint64_t bits = u64(b, off);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline float f32(std::string_view b, size_t off) {
  uint32_t bits = u32(b, off);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace tarnwick::jet
