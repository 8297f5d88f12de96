// The text forms of stored numbers, dates and GUIDs, and the two text
// encodings, on hand-made bytes (edge cases the fixtures do not hold).
#include <gtest/gtest.h>

#include "tarnwick/parsing/jet/calculated.hpp"
#include "tarnwick/parsing/jet/text.hpp"
#include "tarnwick/parsing/jet/values.hpp"

using namespace tarnwick::jet;

namespace {

std::string numeric_bytes(bool neg, unsigned __int128 v) {
  std::string b(17, '\0');
  b[0] = neg ? char(0x80) : 0;
  for (int w = 0; w < 4; ++w) {
    const uint32_t word = uint32_t(v >> (32 * (3 - w)));
    for (int i = 0; i < 4; ++i) b[size_t(1 + w * 4 + i)] = char(word >> (8 * i));
  }
  return b;
}

TEST(Values, TextForms) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {format_money(0), "0.0000"},
      {format_money(125000), "12.5000"},
      {format_money(-5), "-0.0005"},
      {format_money(INT64_MIN), "-922337203685477.5808"},
      {format_numeric(numeric_bytes(false, 1234), 2), "12.34"},
      {format_numeric(numeric_bytes(true, 5), 3), "-0.005"},
      {format_numeric(numeric_bytes(false, 42), 0), "42"},
      {format_numeric(numeric_bytes(false, (unsigned __int128)1 << 96), 0), "79228162514264337593543950336"},
      {format_datetime(0.0), "1899-12-30 00:00:00"},
      {format_datetime(36526.5), "2000-01-01 12:00:00"},
      // Before 1899-12-30 the days are negative, the time still counts forward.
      {format_datetime(-1.0), "1899-12-29 00:00:00"},
      {format_datetime(-1.25), "1899-12-29 06:00:00"},
      {format_datetime(-0.5), "1899-12-30 12:00:00"},
      {format_datetime(-18262.0), "1849-12-30 00:00:00"},
      {format_datetime(1.0), "1899-12-31 00:00:00"},
      {format_datetime(0.99999999), "1899-12-31 00:00:00"},  // rounds to midnight, not 24:00:00
      {format_datetime(2958465.0), "9999-12-31 00:00:00"},
      {format_datetime(-657434.0), "0100-01-01 00:00:00"},
      {format_datetime(1e7), "1900-01-00 00:00:00"},  // beyond Access's range: the zero date
      {format_single(0.1f), "0.1"},
      {format_double(1.0 / 3), "0.3333333333333333"},
      {format_guid(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16)),
       "{04030201-0605-0807-090A-0B0C0D0E0F10}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Values, TextEncodings) {
  // Compressed form: one-byte runs, a zero switching to two-byte units and back.
  const std::string compressed("\xFF\xFE" "ab\0\x3A\x04\0c", 9);
  EXPECT_EQ(decode_text(compressed, false, 0), "ab\xD0\xBA" "c");
  EXPECT_EQ(decode_text(std::string("\x3D\xD8\x00\xDE", 4), false, 0), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(decode_text(std::string("\x00\xD8" "a\0", 4), false, 0), "\xEF\xBF\xBD" "a");   // lone surrogate
  EXPECT_EQ(decode_text("caf\xE9", true, 1252), "caf\xC3\xA9");
  EXPECT_EQ(decode_text("\xC0", true, 1251), "\xD0\x90");  // Jet 3 in its own code page
}

}  // namespace

namespace {

using tarnwick::jet::calculated_numeric;
using tarnwick::jet::calculated_payload;

// A calculated result as Access stores it: 16 header bytes, the length,
// the result, 3 bytes of padding.
std::string wrapped(const std::string& result, uint32_t declared) {
  std::string b(16, '\x5A');
  for (int i = 0; i < 4; ++i) b += char(declared >> (8 * i));
  return b + result + std::string(3, '\0');
}
std::string wrapped(const std::string& result) { return wrapped(result, uint32_t(result.size())); }

TEST(Values, CalculatedResults) {
  const std::string fullname("N\0a\0n\0c\0y\0 \0D\0", 14);  // UTF-16 "Nancy D"
  struct Case {
    std::string stored, want;
  } cases[] = {
      {wrapped(fullname), fullname},
      {wrapped(std::string("\x01\0\0\0", 4)), std::string("\x01\0\0\0", 4)},
      {wrapped(""), ""},
      // A declared length beyond the stored bytes gives what is there.
      {wrapped("abc", 1000), std::string("abc\0\0\0", 6)},
      // Too short to carry the header: the bytes as they are.
      {"\x07\x00", "\x07"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(calculated_payload(c.stored)), c.want);

  // A decimal result: length, scale, sign, then the words of a decimal column.
  std::string payload("\x12\x00\x02\x01", 4);
  payload += numeric_bytes(false, 1234).substr(1);
  std::string stored;
  int scale = -1;
  ASSERT_TRUE(calculated_numeric(payload, stored, scale));
  EXPECT_EQ(format_numeric(stored, scale), "-12.34");
  // Two words only: the missing ones are the most significant.
  std::string shorter("\x0A\x00\x01\x00", 4);
  shorter += numeric_bytes(false, 5).substr(9);
  ASSERT_TRUE(calculated_numeric(shorter, stored, scale));
  EXPECT_EQ(format_numeric(stored, scale), "0.5");
  EXPECT_FALSE(calculated_numeric(std::string("\x12\x00\x02", 3), stored, scale));
}

}  // namespace
