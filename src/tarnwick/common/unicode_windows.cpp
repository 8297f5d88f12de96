#include "tarnwick/common/unicode.hpp"

// The Unicode services that come from Windows' national-language functions
// (ICU is not shipped with the Windows program).
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tarnwick/common/windows_text.hpp"

namespace tarnwick {

namespace {

std::wstring map_case(const std::wstring& text, DWORD flag) {
  if (text.empty()) return text;
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flag, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr, 0);
  if (n <= 0) return text;
  std::wstring out(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, flag, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                nullptr, 0);
  return out;
}

std::wstring nfkd(const std::wstring& text) {
  if (text.empty()) return text;
  int guess = NormalizeString(NormalizationKD, text.data(), static_cast<int>(text.size()), nullptr, 0);
  for (int attempt = 0; attempt < 5 && guess > 0; ++attempt) {
    std::wstring out(static_cast<size_t>(guess), L'\0');
    const int n = NormalizeString(NormalizationKD, text.data(), static_cast<int>(text.size()), out.data(), guess);
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    guess = -n;
  }
  throw std::runtime_error("normalisation NFKD impossible");
}

bool nonspacing(wchar_t c) {
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE3, &c, 1, &type) && (type & C3_NONSPACING);
}

bool is_space_unit(wchar_t c) { return is_space_cp(static_cast<char32_t>(c)); }

}  // namespace

std::string normalize_name(std::string_view name) {
  const std::wstring decomposed = nfkd(wide_from_utf8(name));
  std::wstring kept;
  kept.reserve(decomposed.size());
  for (wchar_t c : decomposed)
    if (!nonspacing(c)) kept.push_back(c);
  size_t start = 0, end = kept.size();
  while (start < end && is_space_unit(kept[start])) ++start;
  while (end > start && is_space_unit(kept[end - 1])) --end;
  std::wstring trimmed = map_case(kept.substr(start, end - start), LCMAP_LOWERCASE);
  for (wchar_t& c : trimmed)
    if (c == L' ') c = L'_';
  return utf8_from_wide(trimmed);
}

std::string to_lower_utf8(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);  // the same, without the round trip through UTF-16
  return utf8_from_wide(map_case(wide_from_utf8(text), LCMAP_LOWERCASE));
}

std::string to_upper_utf8(std::string_view text) { return utf8_from_wide(map_case(wide_from_utf8(text), LCMAP_UPPERCASE)); }

bool is_letter_or_digit_cp(char32_t cp) {
  if (cp > 0xFFFF) return false;
  const wchar_t c = static_cast<wchar_t>(cp);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return false;
  return (type & (C1_ALPHA | C1_DIGIT)) != 0;
}

namespace detail {

namespace {

std::string lower_ascii(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The Windows code page of a charset name, 0 when unknown.
UINT code_page_of(const char* charset) {
  const std::string c = lower_ascii(charset);
  if (c == "utf-8") return CP_UTF8;
  if (c == "us-ascii" || c == "ascii") return 20127;
  if (c == "iso-8859-1" || c == "latin1") return 28591;
  if (c == "macintosh") return 10000;
  for (const char* prefix : {"windows-", "cp", "ibm"}) {
    const std::string p(prefix);
    if (c.rfind(p, 0) == 0 && c.size() > p.size()) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(c.c_str() + p.size(), &end, 10);
      if (*end == '\0' && n > 0 && n < 65536) return static_cast<UINT>(n);
    }
  }
  return 0;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian, bool strict, const char* charset) {
  std::wstring units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<wchar_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  const bool odd = bytes.size() % 2 != 0;
  // Lone surrogates become U+FFFD, as the odd last byte does.
  std::wstring out;
  out.reserve(units.size() + 1);
  for (size_t i = 0; i < units.size(); ++i) {
    const wchar_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(u);
      out.push_back(units[++i]);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) throw std::runtime_error(std::string("decodage impossible en ") + charset);
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  if (odd) {
    if (strict) throw std::runtime_error(std::string("decodage impossible en ") + charset);
    out.push_back(0xFFFD);
  }
  return utf8_from_wide(out);
}

}  // namespace

std::string decode_with_system(std::string_view bytes, const char* charset, bool strict) {
  const std::string c = lower_ascii(charset);
  if (c == "utf-16le" || c == "utf-16") return utf16_to_utf8(bytes, false, strict, charset);
  if (c == "utf-16be") return utf16_to_utf8(bytes, true, strict, charset);
  const UINT cp = code_page_of(charset);
  if (cp == 0 || !IsValidCodePage(cp)) throw std::runtime_error(std::string("codage inconnu : ") + charset);
  if (bytes.empty()) return {};
  if (cp == CP_UTF8) {
    if (strict && !is_valid_utf8(bytes)) throw std::runtime_error(std::string("decodage impossible en ") + charset);
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
      const size_t start = i;
      const char32_t ch = utf8_next(bytes, i);
      if (ch == 0xFFFD && i - start == 1) out += "\xEF\xBF\xBD";
      else out.append(bytes.substr(start, i - start));
    }
    return out;
  }
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) throw std::runtime_error(std::string("decodage impossible en ") + charset);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return utf8_from_wide(wide);
}

}  // namespace detail

}  // namespace tarnwick
