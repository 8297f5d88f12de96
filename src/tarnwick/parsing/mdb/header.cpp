#include "tarnwick/parsing/mdb/header.hpp"

#include <cstring>
#include <fstream>

namespace tarnwick::mdb {

namespace {

// Page 0 from byte 0x18 is masked with RC4 under this fixed key.
constexpr unsigned char HEADER_KEY[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t MASK_START = 0x18;
constexpr size_t MASK_LEN_JET3 = 126;
constexpr size_t MASK_LEN_JET4 = 128;
constexpr size_t PASSWORD_OFFSET = 0x42;
constexpr size_t PASSWORD_LEN_JET3 = 20;
constexpr size_t PASSWORD_LEN_JET4 = 40;
constexpr size_t CREATION_DATE_OFFSET = 0x72;
// ACE files encrypted by Office carry an encryption header here: its length
// (u16, after one zero byte), then the version of the encryption info
// (major, minor: 2.2 to 4.4 for RC4 CryptoAPI, standard and agile encryption).
constexpr size_t CRYPT_LEN_OFFSET = 0x299;
constexpr size_t CRYPT_VERSION_OFFSET = 0x29B;
constexpr size_t LOOKED_AT = 0x300;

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

unsigned u16(const unsigned char* p) { return p[0] | (p[1] << 8); }

}  // namespace

HeaderCheck check_header_bytes(const std::string& page, const std::string& path) {
  HeaderCheck r;
  const std::string unrecognised = "Format de base de donnees non reconnu : '" + path + "'";
  if (page.size() < LOOKED_AT) {
    r.status = HeaderStatus::not_access;
    r.message = unrecognised;
    return r;
  }
  std::string copy = page.substr(0, LOOKED_AT);
  auto* b = reinterpret_cast<unsigned char*>(copy.data());
  const bool jet = std::memcmp(b + 4, "Standard Jet DB", 15) == 0;
  const bool ace = std::memcmp(b + 4, "Standard ACE DB", 15) == 0;
  if (!(b[0] == 0x00 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) || !(jet || ace)) {
    r.status = HeaderStatus::not_access;
    r.message = unrecognised;
    return r;
  }
  r.jet_version = b[0x14];
  const bool jet3 = r.jet_version == 0;

  const std::string password_text =
      "Mot de passe non valide (Not a valid password) : la base '" + path + "' est protegee par un mot de passe";
  if (!jet3 && u16(b + CRYPT_LEN_OFFSET) != 0) {
    unsigned major = u16(b + CRYPT_VERSION_OFFSET), minor = u16(b + CRYPT_VERSION_OFFSET + 2);
    if (major >= 2 && major <= 4 && minor >= 2 && minor <= 4) {
      r.status = HeaderStatus::office_encrypted;
      r.message = password_text + " (chiffrement Office)";
      return r;
    }
  }

  rc4(HEADER_KEY, sizeof HEADER_KEY, b + MASK_START, jet3 ? MASK_LEN_JET3 : MASK_LEN_JET4);
  bool password = false;
  if (jet3) {
    for (size_t i = 0; i < PASSWORD_LEN_JET3; ++i) password = password || b[PASSWORD_OFFSET + i] != 0;
  } else {
    // Jet 4: UTF-16 password XOR-ed with the integer part of the creation
    // date, repeated over its 4 little-endian bytes.
    double created = 0;
    std::memcpy(&created, b + CREATION_DATE_OFFSET, sizeof created);
    uint32_t day = (created >= 0 && created < 4294967296.0) ? static_cast<uint32_t>(created) : 0;
    unsigned char mask[4] = {static_cast<unsigned char>(day), static_cast<unsigned char>(day >> 8),
                             static_cast<unsigned char>(day >> 16), static_cast<unsigned char>(day >> 24)};
    for (size_t i = 0; i < PASSWORD_LEN_JET4; ++i)
      password = password || (b[PASSWORD_OFFSET + i] ^ mask[i % 4]) != 0;
  }
  if (password) {
    r.status = HeaderStatus::database_password;
    r.message = password_text;
  }
  return r;
}

HeaderCheck check_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    HeaderCheck r;
    r.status = HeaderStatus::missing;
    r.message = "Fichier introuvable ou illisible : '" + path + "'";
    return r;
  }
  std::string page(LOOKED_AT, '\0');
  in.read(page.data(), std::streamsize(page.size()));
  page.resize(size_t(in.gcount()));
  return check_header_bytes(page, path);
}

}  // namespace tarnwick::mdb
