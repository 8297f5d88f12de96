#pragma once
// JSON text in the two forms the program writes.
//
// Store form (project file columns): one line, ", " and ": " separators,
// members in insertion order, non-ASCII written as itself.
// Escaped form (HTTP replies): same layout, non-ASCII as \uXXXX with
// surrogate pairs beyond the Basic Multilingual Plane.
//
// Reals are written as the shortest text that reads back the same value,
// always with a fractional part or exponent (1.0, 0.85, 1e+16).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnwick {

using Json = nlohmann::ordered_json;

std::string json_text(const Json& value);          // store form
std::string json_text_escaped(const Json& value);  // escaped form
std::string format_real(double value);
// Parses JSON text; throws JsonSyntaxError (a std::runtime_error) with a
// readable message, also for text nested deeper than MAX_JSON_DEPTH arrays
// and objects. Every parse of text from outside the program goes through it.
inline constexpr size_t MAX_JSON_DEPTH = 256;
Json parse_json(std::string_view text);

}  // namespace tarnwick
