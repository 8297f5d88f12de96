/*
 * Converts text between UTF-8 and UTF-16 with two API calls each way: the first measures the
 * result, the second fills a string of exactly that size.
 */
#pragma once
// UTF-8 <-> UTF-16 for the Windows implementations (Windows only).
#include <windows.h>

#include <string>
#include <string_view>

namespace tarnwick {

inline std::wstring wide_from_utf8(std::string_view text) {
  // The API treats a length of zero as an error, so empty text returns before the call.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace tarnwick
