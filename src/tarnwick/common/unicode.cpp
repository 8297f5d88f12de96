#include "tarnwick/common/unicode.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/locid.h>

#include <cctype>
#include <stdexcept>

namespace tarnwick {

bool is_space_cp(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

std::string normalize_name(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKD indisponible");
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString decomposed = nfkd->normalize(src, status);
  if (U_FAILURE(status)) throw std::runtime_error("normalisation NFKD impossible");
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_getCombiningClass(c) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  // Trim white space at both ends (Unicode white space, as str.strip does).
  int32_t start = 0, end = kept.length();
  while (start < end) {
    UChar32 c = kept.char32At(start);
    if (!is_space_cp(static_cast<char32_t>(c))) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    UChar32 c = kept.char32At(end - 1);
    if (!is_space_cp(static_cast<char32_t>(c))) break;
    end -= U16_LENGTH(c);
  }
  icu::UnicodeString trimmed = kept.tempSubStringBetween(start, end);
  trimmed.toLower(icu::Locale::getRoot());
  trimmed.findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString(u'_'));
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

std::string normalize_name(const std::optional<std::string>& name) {
  return name ? normalize_name(std::string_view(*name)) : std::string();
}

std::string to_lower_utf8(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string to_upper_utf8(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                          UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}
}  // namespace

namespace {
// Windows-1252 leaves five bytes unassigned; ICU maps them to C1 controls,
// Windows (and the other tools we agree with) treat them as undecodable.
bool is_cp1252(const char* charset) {
  std::string c(charset);
  for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c == "windows-1252" || c == "cp1252";
}
bool cp1252_unassigned(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }
}  // namespace

std::string decode_to_utf8(std::string_view bytes, const char* charset, bool strict) {
  if (is_cp1252(charset)) {
    bool any = false;
    for (unsigned char b : bytes) any = any || cp1252_unassigned(b);
    if (any) {
      if (strict) throw std::runtime_error(std::string("decodage impossible en ") + charset);
      std::string out;
      size_t from = 0;
      for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || cp1252_unassigned(static_cast<unsigned char>(bytes[i]))) {
          out += decode_to_utf8(bytes.substr(from, i - from), charset, false);
          if (i < bytes.size()) out += "\xEF\xBF\xBD";
          from = i + 1;
        }
      }
      return out;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("codage inconnu : ") + charset);
  if (strict) {
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  } else {
    // Each undecodable sequence becomes U+FFFD.
    ucnv_setToUCallBack(conv, replacement_callback, nullptr, nullptr, nullptr, &status);
  }
  icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  ucnv_close(conv);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("decodage impossible en ") + charset);
  std::string out;
  s.toUTF8String(out);
  return out;
}

char32_t utf8_next(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF decode to
  // something, but are not UTF-8: the lead byte is a bad byte like any other.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    if (utf8_next(bytes, i) == 0xFFFD && i - start == 1) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tarnwick
