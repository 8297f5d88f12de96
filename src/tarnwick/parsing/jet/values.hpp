#pragma once
// Numbers, dates and GUIDs as text, in the forms the project files hold:
// currency with four decimals, decimal with its scale, single with 8 and
// double with 16 significant digits, dates "YYYY-MM-DD HH:MM:SS" (days from
// 1899-12-30), GUIDs "{XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXXXXXX}".
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::jet {

std::string format_money(int64_t ten_thousandths);
// 17 bytes: sign byte (0x80 negative), then four little-endian 32-bit
// words, most significant first.
std::string format_numeric(std::string_view stored, int scale);
std::string format_single(float v);
std::string format_double(double v);
std::string format_datetime(double days);
std::string format_guid(std::string_view stored16);

}  // namespace tarnwick::jet
