#include "tarnwick/parsing/jet/calculated.hpp"

#include <algorithm>

#include "tarnwick/parsing/jet/bytes.hpp"

namespace tarnwick::jet {

std::string_view calculated_payload(std::string_view b) {
  if (b.size() < CALCULATED_DATA_OFFSET) return b;
  const size_t len = u32(b, CALCULATED_LENGTH_OFFSET);
  return b.substr(CALCULATED_DATA_OFFSET, std::min(len, b.size() - CALCULATED_DATA_OFFSET));
}

bool calculated_numeric(std::string_view p, std::string& stored17, int& scale) {
  if (p.size() < 4 + 4) return false;
  const size_t total = u16(p, 0);
  size_t digits = (total > 2 ? total : p.size()) - 2;
  digits = std::min<size_t>(digits / 4 * 4, 16);
  digits = std::min(digits, (p.size() - 4) / 4 * 4);
  if (digits == 0) return false;
  scale = u8(p, 2);
  stored17.assign(17, '\0');
  stored17[0] = u8(p, 3) != 0 ? char(0x80) : 0;
  // Fewer than four words: the missing ones are the most significant.
  p.copy(stored17.data() + 1 + (16 - digits), digits, 4);
  return true;
}

}  // namespace tarnwick::jet
