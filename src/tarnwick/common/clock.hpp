#pragma once
// The two timestamp forms of the project file, both UTC, whole seconds.
#include <ctime>
#include <string>

namespace tarnwick {

std::string iso_utc(std::time_t t);     // 2026-03-01T14:05:09+00:00
std::string sqlite_utc(std::time_t t);  // 2026-03-01 14:05:09
std::string now_iso();
std::string now_sqlite();

}  // namespace tarnwick
