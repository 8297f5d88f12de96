#pragma once
// Small text helpers shared by the lineage rules, the quality detectors and
// the AI client.
// Positions and lengths that users see count characters (code points), so
// these work on UTF-8 while the regex engine reports byte offsets.
#include <cstddef>
#include <string>
#include <string_view>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick {

// Unicode word character as \w sees it under PCRE2_UCP (letters, numbers, '_').
bool is_word_cp(char32_t cp);

// Strips Unicode white space at both ends.
std::string strip(std::string_view s);
// The first n characters.
std::string prefix_chars(std::string_view s, size_t n);
// Byte offset reached by moving n characters back from / forward from `pos`.
size_t back_chars(std::string_view s, size_t pos, size_t n);
size_t forward_chars(std::string_view s, size_t pos, size_t n);

// Text safe for the regex engine: valid UTF-8 is returned unchanged, invalid
// byte sequences become U+FFFD.
std::string valid_utf8(std::string_view s);

bool istarts_with_ascii(std::string_view s, std::string_view prefix);

// Text from outside (a name read from a database, a service's reply) safe to
// print on one line of a terminal: control characters other than tab (C0,
// DEL and C1) written escaped, \n and \r as such, the others \xNN (C1 as
// \u0080 to \u009f), so no escape sequence reaches the terminal and no line
// can be forged; bytes that are not UTF-8 become U+FFFD. With
// `keep_line_feeds`, \n stays a line feed (a message made of several lines).
std::string printable(std::string_view s, bool keep_line_feeds = false);

}  // namespace tarnwick
