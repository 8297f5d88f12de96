#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/json_error.hpp"
#include "tarnwick/common/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tarnwick {
namespace {

// The buffer needs seven bytes: backslash, u, four digits and the terminator. The mask keeps the
// number to four digits.
void append_hex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
  out += buf;
}


void write_string(std::string& out, std::string_view s, bool ascii) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            if (c == 0x7F) {
              out += static_cast<char>(c);
            } else {
              append_hex4(out, c);
            }
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = utf8_next(s, i);
    if (!ascii) {
      // A real U+FFFD takes three bytes in UTF-8, so an advance of one byte marks a byte that
      // could not be decoded. Writing the replacement character keeps the output valid UTF-8.
      if (cp == 0xFFFD && i - start == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(start, i - start));
      }
    } else if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 gives v = 0xF600, whose high bits 0x3D make D83D and whose low ten
      // bits 0x200 make DE00.
      char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800 + (v >> 10));
      append_hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_hex4(out, cp);
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& v, bool ascii) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += format_real(v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), ascii); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        write_value(out, item, ascii);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        write_string(out, it.key(), ascii);
        out += ": ";
        write_value(out, it.value(), ascii);
      }
      out += '}';
      break;
    }
    // Neither kind has a JSON notation, so null stands in its place.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

std::string format_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest digits that read back the same, then laid out the way the
  // project's other readers expect: fixed notation for exponents -4..15,
  // scientific with a signed two-digit exponent otherwise.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back the same: 0.85 becomes
  // "8.5e-01", split below into digits "85" and exponent -1.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      // 0.00012 has digits "12" and exponent -4, so three zeros go before them.
      out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      // 1500 has digits "15" and exponent 3: two zeros pad it to four digits, then ".0" marks it
      // as a real.
      out = digits + std::string(static_cast<size_t>(exp + 1 - digits.size()), '0') + ".0";
    } else {
      // 12.5 has digits "125" and exponent 1, so the point falls after two digits.
      out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return negative ? "-" + out : out;
}

std::string json_text(const Json& value) {
  std::string out;
  write_value(out, value, false);
  return out;
}

std::string json_text_escaped(const Json& value) {
  std::string out;
  write_value(out, value, true);
  return out;
}

namespace {

// The deepest nesting of arrays and objects in the text, counted outside
// strings; stops counting once past `limit`.
size_t nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // limit + 1 is enough for the caller's comparison, so the rest of the text is not scanned.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter;
      // mismatched brackets are left for the parser to report.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parse_json(std::string_view text) {
  // Deeper values are refused before parsing: the code that walks a value
  // (writing, comparing, copying) recurses once per level.
  if (nesting_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH)
    throw JsonSyntaxError("imbrication trop profonde (plus de " + std::to_string(MAX_JSON_DEPTH) + " niveaux)");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw JsonSyntaxError(e.what());
  }
}

}  // namespace tarnwick
