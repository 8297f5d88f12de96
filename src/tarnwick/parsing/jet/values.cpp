#include "tarnwick/parsing/jet/values.hpp"

#include <cstdio>
#include <ctime>

namespace tarnwick::jet {

namespace {

// Decimal digits of `v` with a point before the last `scale` digits, at
// least one digit before the point.
std::string with_scale(unsigned __int128 v, int scale, bool neg) {
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v != 0);
  if (scale > 0) {
    while (digits.size() < size_t(scale) + 1) digits.insert(digits.begin(), '0');
    digits.insert(digits.size() - size_t(scale), ".");
  }
  return neg ? "-" + digits : digits;
}

constexpr int NOLEAP[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int LEAP[] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

}  // namespace

std::string format_money(int64_t v) {
  const bool neg = v < 0;
  const unsigned __int128 mag = neg ? (unsigned __int128)(~uint64_t(v)) + 1 : (unsigned __int128)uint64_t(v);
  return with_scale(mag, 4, neg);
}

std::string format_numeric(std::string_view b, int scale) {
  if (b.size() < 17) return {};
  unsigned __int128 v = 0;
  for (int w = 0; w < 4; ++w) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<uint8_t>(b[1 + size_t(w) * 4 + size_t(i)]);
    v = (v << 32) | word;
  }
  if (scale > 28) scale = 28;
  return with_scale(v, scale, (static_cast<uint8_t>(b[0]) & 0x80) != 0);
}

std::string format_single(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8g", double(v));
  return buf;
}

std::string format_double(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16lg", v);
  return buf;
}

std::string format_datetime(double td) {
  struct tm t = {};
  if (td >= 0.0 && td <= 1e6) {
    long day = long(td);
    long time = long((td - double(day)) * 86400.0 + 0.5);
    t.tm_hour = int(time / 3600);
    t.tm_min = int((time / 60) % 60);
    t.tm_sec = int(time % 60);
    day += 693593;  // days from 0001-01-01 to 1899-12-31
    t.tm_wday = int((day + 1) % 7);
    long yr = 1, q = day / 146097;
    yr += 400 * q;
    day -= q * 146097;
    q = day / 36524;
    if (q > 3) q = 3;
    yr += 100 * q;
    day -= q * 36524;
    q = day / 1461;
    yr += 4 * q;
    day -= q * 1461;
    q = day / 365;
    if (q > 3) q = 3;
    yr += q;
    day -= q * 365;
    const int* cal = (yr % 4 == 0 && (yr % 100 != 0 || yr % 400 == 0)) ? LEAP : NOLEAP;
    for (t.tm_mon = 0; t.tm_mon < 12; t.tm_mon++)
      if (day < cal[t.tm_mon + 1]) break;
    t.tm_year = int(yr - 1900);
    t.tm_mday = int(day - cal[t.tm_mon] + 1);
    t.tm_yday = int(day);
    t.tm_isdst = -1;
  }
  // Out of range: the zero date, as the project files have always held it.
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

std::string format_guid(std::string_view b) {
  if (b.size() < 16) return {};
  auto k = [&](int i) { return unsigned(static_cast<uint8_t>(b[size_t(i)])); };
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X%02X%02X}", k(3), k(2),
                k(1), k(0), k(5), k(4), k(7), k(6), k(8), k(9), k(10), k(11), k(12), k(13), k(14), k(15));
  return buf;
}

}  // namespace tarnwick::jet
