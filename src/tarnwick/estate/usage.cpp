#include "tarnwick/estate/usage.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::estate {

namespace fs = std::filesystem;

namespace {

constexpr size_t SLOT = 64;
constexpr size_t NAME = 32;
constexpr size_t MAX_SLOTS = 255;
constexpr std::uintmax_t MAX_LOCK_BYTES = SLOT * MAX_SLOTS;

// A NUL-padded name field; trailing spaces dropped, control bytes refused.
std::optional<std::string> name_field(std::string_view field) {
  const size_t nul = field.find('\0');
  std::string raw(field.substr(0, nul));
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  return decode_to_utf8(raw, "windows-1252");
}

bool parse_date(std::string_view s, int& y, int& m, int& d) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  y = std::stoi(std::string(s.substr(0, 4)));
  m = std::stoi(std::string(s.substr(5, 2)));
  d = std::stoi(std::string(s.substr(8, 2)));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

}  // namespace

std::optional<fs::path> lock_file_for(const fs::path& database) {
  std::error_code ec;
  for (const char* ext : {".laccdb", ".ldb"}) {
    fs::path p = database;
    p.replace_extension(ext);
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::vector<LockEntry> read_lock_entries(std::string_view bytes) {
  std::vector<LockEntry> out;
  for (size_t slot = 0; slot < MAX_SLOTS && (slot + 1) * SLOT <= bytes.size(); ++slot) {
    const std::string_view s = bytes.substr(slot * SLOT, SLOT);
    auto machine = name_field(s.substr(0, NAME));
    auto user = name_field(s.substr(NAME, NAME));
    if (!machine || !user || (machine->empty() && user->empty())) continue;
    out.push_back({*machine, *user});
  }
  return out;
}

std::vector<LockEntry> read_lock_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(std::min(size, MAX_LOCK_BYTES)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return read_lock_entries(bytes);
}

std::optional<int> months_between(std::string_view from, std::string_view to) {
  int y1, m1, d1, y2, m2, d2;
  if (!parse_date(from, y1, m1, d1) || !parse_date(to, y2, m2, d2)) return std::nullopt;
  int months = (y2 - y1) * 12 + (m2 - m1);
  if (d2 < d1) --months;
  return months;
}

bool months_between_valid(std::string_view date) {
  int y, m, d;
  return parse_date(date, y, m, d);
}

std::string year_before(std::string_view today) {
  int y, m, d;
  if (!parse_date(today, y, m, d)) return std::string(today);
  if (m == 2 && d == 29) d = 28;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y - 1, m, d);
  return buf;
}

std::optional<std::string> file_time_text(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // file_clock's epoch differs between systems; go through the present.
  const auto sys = std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
  const std::tm tm = platform::utc_time(std::chrono::system_clock::to_time_t(sys));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf);
}

}  // namespace tarnwick::estate
