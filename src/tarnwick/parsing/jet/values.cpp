#include "tarnwick/parsing/jet/values.hpp"

#include <cmath>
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
  // Access keeps a date as days from 1899-12-30, the time as the fraction of
  // a day; before that day the days are negative and the fraction still
  // counts forward from midnight (-1.25 is 1899-12-29 06:00). Access's own
  // range is 100-01-01 to 9999-12-31; beyond it the value is damage.
  char buf[64];
  if (!(td > -657435.0 && td < 2958466.0)) {
    struct tm zero = {};  // the zero date, as the project files have always held it
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &zero);
    return buf;
  }
  double whole = 0.0;
  const double frac = std::modf(td, &whole);
  long long day = static_cast<long long>(whole);
  long long secs = std::llround(std::fabs(frac) * 86400.0);
  if (secs >= 86400) {  // rounds up to the next midnight, away from day zero
    secs -= 86400;
    day += td < 0 ? -1 : 1;
  }
  // Civil date of a day count from 1970-01-01 (H. Hinnant's algorithm).
  long long z = day - 25569 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, secs / 3600, (secs / 60) % 60,
                secs % 60);
  return buf;
}

std::string format_guid(std::string_view b) {
  if (b.size() < 16) return {};
  auto k = [&](int i) { return unsigned(static_cast<uint8_t>(b[size_t(i)])); };
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", k(3), k(2),
                k(1), k(0), k(5), k(4), k(7), k(6), k(8), k(9), k(10), k(11), k(12), k(13), k(14), k(15));
  return buf;
}

}  // namespace tarnwick::jet
