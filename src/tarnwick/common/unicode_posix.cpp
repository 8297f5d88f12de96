#include "tarnwick/common/unicode.hpp"

// The Unicode services that come from ICU on Linux.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace tarnwick {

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

std::string to_lower_utf8(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);  // the same, without the round trip through UTF-16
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

bool is_letter_or_digit_cp(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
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

namespace detail {

std::string decode_with_system(std::string_view bytes, const char* charset, bool strict) {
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

}  // namespace detail

}  // namespace tarnwick
