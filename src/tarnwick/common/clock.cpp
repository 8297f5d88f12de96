#include "tarnwick/common/clock.hpp"

#include "tarnwick/common/platform.hpp"

namespace tarnwick {
namespace {
std::string format(std::time_t t, const char* fmt) {
  std::tm tm = platform::utc_time(t);
  char buf[40];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}
}  // namespace

std::string iso_utc(std::time_t t) { return format(t, "%Y-%m-%dT%H:%M:%S+00:00"); }
std::string sqlite_utc(std::time_t t) { return format(t, "%Y-%m-%d %H:%M:%S"); }
std::string now_iso() { return iso_utc(std::time(nullptr)); }
std::string now_sqlite() { return sqlite_utc(std::time(nullptr)); }

}  // namespace tarnwick
