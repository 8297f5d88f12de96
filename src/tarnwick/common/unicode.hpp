#pragma once
// Unicode helpers. Normalisation, case mapping, character classes and code
// pages come from the system (unicode_posix.cpp: ICU; unicode_windows.cpp:
// the Windows national-language functions).
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Object-name normalisation: NFKD, drop combining marks, trim, full
// lower-casing, spaces (U+0020) to underscores. Absent gives "".
std::string normalize_name(std::string_view name);
std::string normalize_name(const std::optional<std::string>& name);
inline std::string normalize_name(const char* name) { return name ? normalize_name(std::string_view(name)) : std::string(); }
inline std::string normalize_name(const std::string& name) { return normalize_name(std::string_view(name)); }

// Lower-cases ASCII letters only, as SQLite's LOWER and LIKE folding do.
std::string ascii_lower(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// Full Unicode lower- and upper-casing of UTF-8 text.
std::string to_lower_utf8(std::string_view text);
std::string to_upper_utf8(std::string_view text);

// Length in code points of UTF-8 text.
size_t utf8_length(std::string_view text);

// Decodes bytes from a named code page ("windows-1252", "ISO-8859-1",
// "UTF-16LE", ...) to UTF-8; undecodable bytes become U+FFFD. When strict is
// set, an undecodable byte throws std::runtime_error instead.
std::string decode_to_utf8(std::string_view bytes, const char* charset, bool strict = false);

// White space as Python's str.isspace sees it: Unicode White_Space plus the
// information separators U+001C..U+001F.
bool is_space_cp(char32_t cp);

// Decodes the UTF-8 sequence at s[i] and advances i past it. Only
// well-formed UTF-8 decodes: a byte that does not begin a well-formed
// sequence (stray continuation, truncated, overlong, surrogate, past
// U+10FFFF) gives U+FFFD and advances by one.
char32_t utf8_next(std::string_view s, size_t& i);

// Letters and digits of every script (general categories L*, Nd, Nl, No).
bool is_letter_or_digit_cp(char32_t cp);

// UTF-8 to UTF-16 (ill-formed bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

namespace detail {
// The system's converter behind decode_to_utf8.
std::string decode_with_system(std::string_view bytes, const char* charset, bool strict);
}  // namespace detail

}  // namespace tarnwick
