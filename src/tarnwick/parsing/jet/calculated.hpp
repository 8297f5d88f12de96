#pragma once
// Calculated columns (Access 2010 and later): Access stores the result of
// the column's Expression property, typed by its ResultType property, with
// a header around it: 16 bytes, the result's length (32 bits), the result,
// then padding (23 bytes beyond the result in all). A memo result is a long
// value whose bytes carry that header; every other result is the field.
#include <string>
#include <string_view>

namespace tarnwick::jet {

inline constexpr size_t CALCULATED_LENGTH_OFFSET = 16;
inline constexpr size_t CALCULATED_DATA_OFFSET = 20;

// The result's bytes: never more than the declared length nor than what the
// stored bytes hold; bytes too short for a header are the result as they are.
std::string_view calculated_payload(std::string_view stored);

// A decimal result: 16-bit length, scale, sign (non-zero negative), then
// the 32-bit words of the digits as a decimal column stores them (at most
// four). Gives the 17-byte form that format_numeric reads and the scale;
// false when the payload is too short to hold them.
bool calculated_numeric(std::string_view payload, std::string& stored17, int& scale);

}  // namespace tarnwick::jet
