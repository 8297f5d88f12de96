#include "tarnwick/parsing/jet/header.hpp"

#include <cstring>
#include <utility>

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/text.hpp"

namespace tarnwick::jet {

namespace {

constexpr unsigned char HEADER_KEY[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t MASK_START = 0x18;
constexpr size_t HEADER_BYTES = 0x300;
constexpr size_t PASSWORD_OFFSET = 0x42;
constexpr size_t CREATION_DATE_OFFSET = 0x72;
constexpr size_t CRYPT_LEN_OFFSET = 0x299;
constexpr size_t CRYPT_VERSION_OFFSET = 0x29B;

// Page 0's first bytes with the masked area unmasked.
std::string unmasked(std::string_view page0, bool jet3) {
  std::string copy(page0.substr(0, HEADER_BYTES));
  rc4(HEADER_KEY, sizeof HEADER_KEY, reinterpret_cast<unsigned char*>(copy.data()) + MASK_START, jet3 ? 126 : 128);
  return copy;
}

// The database password field of an unmasked header without its trailing
// nuls (empty: no password): 20 bytes in the code page for Jet 3; for Jet 4,
// 20 UTF-16 characters XOR-ed with the integer part of the creation date,
// repeated over its 4 little-endian bytes.
std::string password_field(std::string_view m, bool jet3) {
  std::string raw(m.substr(PASSWORD_OFFSET, jet3 ? 20 : 40));
  if (!jet3) {
    const double created = f64(m, CREATION_DATE_OFFSET);
    const uint32_t day = (created >= 0 && created < 4294967296.0) ? static_cast<uint32_t>(created) : 0;
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(raw[i] ^ ((day >> (8 * (i % 4))) & 0xFF));
  }
  const size_t unit = jet3 ? 1 : 2;
  size_t n = raw.size();
  while (n >= unit && raw[n - 1] == 0 && raw[n - unit] == 0) n -= unit;
  return raw.substr(0, n);
}

}  // namespace

void rc4(const unsigned char* key, size_t key_len, unsigned char* data, size_t len) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[size_t(i) % key_len]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < len; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
}

Header parse_header(std::string_view page0) {
  if (page0.size() < HEADER_BYTES || page0.substr(0, 4) != std::string_view("\0\1\0\0", 4) ||
      (page0.substr(4, 15) != "Standard Jet DB" && page0.substr(4, 15) != "Standard ACE DB" &&
       page0.substr(4, 13) != "Jet System DB"))
    throw JetError(ErrorKind::not_access, "Format de base de donnees non reconnu");
  Header h;
  h.workgroup = page0.substr(4, 13) == "Jet System DB";
  const unsigned v = u8(page0, 0x14);
  if (v > unsigned(Version::ace17))
    throw JetError(ErrorKind::not_access, "Version de moteur Access inconnue : " + std::to_string(v));
  h.version = static_cast<Version>(v);
  h.page_size = h.jet3() ? 2048 : 4096;

  if (!h.jet3() && u16(page0, CRYPT_LEN_OFFSET) != 0) {
    unsigned major = u16(page0, CRYPT_VERSION_OFFSET), minor = u16(page0, CRYPT_VERSION_OFFSET + 2);
    h.office_encrypted = major >= 2 && major <= 4 && minor >= 2 && minor <= 4;
  }

  const std::string copy = unmasked(page0, h.jet3());
  std::string_view m(copy);
  h.sort_order = u16(m, h.jet3() ? 0x3A : 0x6E);
  h.code_page = u16(m, 0x3C);
  h.page_key = u32(m, 0x3E);
  h.database_password = !password_field(m, h.jet3()).empty();
  return h;
}

bool database_password_matches(std::string_view page0, std::string_view password) {
  const Header h = parse_header(page0);
  const std::string field = password_field(unmasked(page0, h.jet3()), h.jet3());
  const std::string stored = h.jet3() ? decode_text(field, true, h.code_page) : utf16le_to_utf8(field);
  if (stored.size() != password.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < stored.size(); ++i) diff |= static_cast<unsigned char>(stored[i] ^ password[i]);
  return diff == 0;
}

}  // namespace tarnwick::jet
