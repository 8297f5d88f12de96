#include "tarnwick/parsing/jet/header.hpp"

#include <cstring>
#include <utility>

#include "tarnwick/parsing/jet/bytes.hpp"

namespace tarnwick::jet {

namespace {

constexpr unsigned char HEADER_KEY[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t MASK_START = 0x18;
constexpr size_t HEADER_BYTES = 0x300;
constexpr size_t PASSWORD_OFFSET = 0x42;
constexpr size_t CREATION_DATE_OFFSET = 0x72;
constexpr size_t CRYPT_LEN_OFFSET = 0x299;
constexpr size_t CRYPT_VERSION_OFFSET = 0x29B;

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

  std::string copy(page0.substr(0, HEADER_BYTES));
  auto* b = reinterpret_cast<unsigned char*>(copy.data());
  rc4(HEADER_KEY, sizeof HEADER_KEY, b + MASK_START, h.jet3() ? 126 : 128);
  std::string_view m(copy);
  h.sort_order = u16(m, h.jet3() ? 0x3A : 0x6E);
  h.code_page = u16(m, 0x3C);
  h.page_key = u32(m, 0x3E);
  if (h.jet3()) {
    for (size_t i = 0; i < 20; ++i) h.database_password = h.database_password || b[PASSWORD_OFFSET + i] != 0;
  } else {
    // UTF-16 password XOR-ed with the integer part of the creation date,
    // repeated over its 4 little-endian bytes.
    double created = f64(m, CREATION_DATE_OFFSET);
    uint32_t day = (created >= 0 && created < 4294967296.0) ? static_cast<uint32_t>(created) : 0;
    for (size_t i = 0; i < 40; ++i)
      h.database_password = h.database_password || (b[PASSWORD_OFFSET + i] ^ ((day >> (8 * (i % 4))) & 0xFF)) != 0;
  }
  return h;
}

}  // namespace tarnwick::jet
