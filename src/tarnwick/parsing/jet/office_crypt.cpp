#include "tarnwick/parsing/jet/office_crypt.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/header.hpp"

namespace tarnwick::jet {

namespace {

constexpr size_t INFO_OFFSET = 0x299;  // u16 length, then the structure
constexpr size_t MAX_PASSWORD_CHARS = 255;
constexpr uint32_t MAX_SPIN_COUNT = 10'000'000;
constexpr uint32_t STANDARD_ROUNDS = 50'000;

// Flags of the standard and RC4 CryptoAPI encryption header.
constexpr uint32_t F_CRYPTOAPI = 0x04;
constexpr uint32_t F_EXTERNAL = 0x10;
constexpr uint32_t F_AES = 0x20;
constexpr uint32_t ALG_RC4 = 0x6801, ALG_AES128 = 0x660E, ALG_AES192 = 0x660F, ALG_AES256 = 0x6610;
constexpr uint32_t HASH_SHA1 = 0x8004;

// The agile key derivation's block keys.
constexpr unsigned char VERIFIER_INPUT_BLOCK[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr unsigned char VERIFIER_HASH_BLOCK[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr unsigned char KEY_VALUE_BLOCK[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

[[noreturn]] void unsupported(const std::string& what) {
  throw JetError(ErrorKind::not_access, "chiffrement Office non pris en charge : " + what);
}

std::string_view block(const unsigned char (&b)[8]) { return {reinterpret_cast<const char*>(b), 8}; }

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}

// `bytes` cut or completed with `pad` to `len`.
std::string fixed_length(std::string bytes, size_t len, char pad) {
  bytes.resize(len, pad);
  return bytes;
}

std::string password_bytes(std::string_view password) {
  std::u16string u = utf8_to_utf16(password);
  if (u.size() > MAX_PASSWORD_CHARS) u.resize(MAX_PASSWORD_CHARS);
  std::string out;
  out.reserve(u.size() * 2);
  for (char16_t c : u) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

// Constant-time comparison of the first `n` bytes.
bool same_prefix(std::string_view a, std::string_view b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// ---- parsing ----

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    if (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t') continue;
    const int v = value(text[i]);
    if (v < 0) unsupported("valeur base64 invalide");
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  for (; i < text.size(); ++i)
    if (text[i] != '=') unsupported("valeur base64 invalide");
  return out;
}

crypto::Hash hash_named(std::string_view name) {
  if (name == "SHA1" || name == "SHA-1") return crypto::Hash::sha1;
  if (name == "SHA256") return crypto::Hash::sha256;
  if (name == "SHA384") return crypto::Hash::sha384;
  if (name == "SHA512") return crypto::Hash::sha512;
  if (name == "MD5") return crypto::Hash::md5;
  unsupported("empreinte " + std::string(name));
}

unsigned long long number(const pugi::xml_node& n, const char* attr, unsigned long long max) {
  const std::string_view text = n.attribute(attr).as_string();
  if (text.empty() || text.size() > 12) unsupported(std::string("attribut ") + attr);
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') unsupported(std::string("attribut ") + attr);
    v = v * 10 + unsigned(c - '0');
  }
  if (v > max) unsupported(std::string("attribut ") + attr);
  return v;
}

// The attributes common to <keyData> and <encryptedKey>.
AgileKey agile_key(const pugi::xml_node& n) {
  AgileKey k;
  if (std::string_view(n.attribute("cipherAlgorithm").as_string()) != "AES") unsupported("algorithme de chiffrement");
  if (std::string_view(n.attribute("cipherChaining").as_string()) != "ChainingModeCBC") unsupported("chainage");
  k.hash = hash_named(n.attribute("hashAlgorithm").as_string());
  k.block_size = size_t(number(n, "blockSize", 1024));
  const auto bits = number(n, "keyBits", 1024);
  if (k.block_size != 16 || (bits != 128 && bits != 192 && bits != 256)) unsupported("taille de bloc ou de cle");
  k.key_bytes = size_t(bits / 8);
  k.salt = base64_decode(n.attribute("saltValue").as_string());
  if (k.salt.empty() || k.salt.size() != number(n, "saltSize", 65536)) unsupported("sel");
  return k;
}

std::string encrypted_blocks(const pugi::xml_node& n, const char* attr, size_t at_least) {
  std::string b = base64_decode(n.attribute(attr).as_string());
  if (b.size() < at_least || b.size() % 16 != 0) unsupported(std::string("attribut ") + attr);
  return b;
}

void parse_agile(std::string_view s, EncryptionInfo& info) {
  // version, then a reserved 0x40, then the XML descriptor
  if (u32(s, 4) != 0x40) unsupported("descripteur agile");
  const std::string_view xml = s.substr(8);
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    unsupported("descripteur XML illisible");
  const pugi::xml_node root = doc.child("encryption");
  const pugi::xml_node key_data = root.child("keyData");
  if (!key_data) unsupported("descripteur sans keyData");
  info.kind = CryptKind::agile;
  info.key_data = agile_key(key_data);
  for (const pugi::xml_node& e : root.child("keyEncryptors").children("keyEncryptor")) {
    if (std::string_view(e.attribute("uri").as_string()) != "http://schemas.microsoft.com/office/2006/keyEncryptor/password")
      continue;
    for (const pugi::xml_node& k : e.children()) {
      const std::string_view name = k.name();
      if (name != "encryptedKey" && (name.size() < 13 || name.substr(name.size() - 13) != ":encryptedKey")) continue;
      AgileKey p = agile_key(k);
      p.spin_count = uint32_t(number(k, "spinCount", MAX_SPIN_COUNT));
      p.verifier_input = encrypted_blocks(k, "encryptedVerifierHashInput", 16);
      p.verifier_hash = encrypted_blocks(k, "encryptedVerifierHashValue", crypto::hash_size(p.hash));
      p.key_value = encrypted_blocks(k, "encryptedKeyValue", info.key_data.key_bytes);
      info.password_key = std::move(p);
      return;
    }
  }
  unsupported("aucune cle protegee par mot de passe");
}

// RC4 CryptoAPI and standard encryption: flags, then the encryption
// header (its length first) and the verifier.
void parse_standard(std::string_view s, EncryptionInfo& info) {
  const uint32_t flags = u32(s, 4);
  if (!(flags & F_CRYPTOAPI) || (flags & F_EXTERNAL)) unsupported("fournisseur de chiffrement externe");
  const uint32_t header_len = u32(s, 8);
  if (header_len < 32 || !fits(s, 12, header_len)) unsupported("en-tete de chiffrement");
  const std::string_view h = s.substr(12, header_len);
  const uint32_t alg = u32(h, 8), alg_hash = u32(h, 12), key_size = u32(h, 16);
  if (alg_hash != 0 && alg_hash != HASH_SHA1) unsupported("empreinte");
  bool aes = false;
  size_t aes_bits = 0;
  switch (alg) {
    case 0: aes = (flags & F_AES) != 0; aes_bits = 128; break;
    case ALG_RC4: break;
    case ALG_AES128: aes = true; aes_bits = 128; break;
    case ALG_AES192: aes = true; aes_bits = 192; break;
    case ALG_AES256: aes = true; aes_bits = 256; break;
    default: unsupported("algorithme " + std::to_string(alg));
  }
  if (aes) {
    info.kind = CryptKind::standard;
    if (key_size != 0 && key_size != aes_bits) unsupported("taille de cle");
    info.key_bits = aes_bits;
    info.rounds = (flags & F_AES) ? STANDARD_ROUNDS : 0;
  } else {
    info.kind = CryptKind::rc4_cryptoapi;
    size_t bits = key_size;
    if (bits == 0) {
      // The provider's default: 40 bits for a "base" provider (or none named).
      std::string csp;
      for (size_t i = 32; i + 1 < h.size(); i += 2) {
        const char16_t c = char16_t(u16(h, i));
        if (c == 0) break;
        csp.push_back(c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '?');
      }
      bits = csp.empty() || csp.find(" base ") != std::string::npos ? 40 : 128;
    }
    if (bits < 40 || bits > 128 || bits % 8 != 0) unsupported("taille de cle");
    info.key_bits = bits;
  }
  const std::string_view v = s.substr(12 + header_len);
  if (u32(v, 0) != 16) unsupported("sel du verificateur");
  need(v, 4, 36, "verificateur");
  info.salt = std::string(v.substr(4, 16));
  info.verifier = std::string(v.substr(20, 16));
  info.verifier_hash_size = u32(v, 36);
  const size_t hash_len = aes ? 32 : 20;
  if (info.verifier_hash_size == 0 || info.verifier_hash_size > 20 || !fits(v, 40, hash_len))
    unsupported("verificateur");
  info.verifier_hash = std::string(v.substr(40, hash_len));
}

// ---- page ciphers ----

std::string page_block(uint32_t page_key, uint32_t n) { return le32(page_key ^ n); }

class AgileCipher : public PageCipher {
 public:
  AgileCipher(AgileKey key_data, std::string key, uint32_t page_key)
      : key_data_(std::move(key_data)), key_(std::move(key)), page_key_(page_key) {}
  void decrypt(uint32_t n, unsigned char* data, size_t len) const override {
    const std::string iv =
        fixed_length(crypto::digest(key_data_.hash, key_data_.salt, page_block(page_key_, n)), key_data_.block_size, 0x36);
    crypto::aes_cbc_decrypt(key_, iv, data, len - len % 16);
  }

 private:
  AgileKey key_data_;
  std::string key_;
  uint32_t page_key_;
};

std::unique_ptr<PageCipher> unlock_agile(const EncryptionInfo& info, const std::string& pwd, uint32_t page_key) {
  const AgileKey& p = info.password_key;
  std::string h = crypto::digest(p.hash, p.salt, pwd);
  for (uint32_t i = 0; i < p.spin_count; ++i) h = crypto::digest(p.hash, le32(i), h);
  const std::string iv = fixed_length(p.salt, p.block_size, 0x36);
  auto decrypted = [&](const unsigned char (&blk)[8], std::string data) {
    const std::string key = fixed_length(crypto::digest(p.hash, h, block(blk)), p.key_bytes, 0x36);
    crypto::aes_cbc_decrypt(key, iv, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
  };
  const std::string input = decrypted(VERIFIER_INPUT_BLOCK, p.verifier_input);
  const std::string expected = decrypted(VERIFIER_HASH_BLOCK, p.verifier_hash);
  const std::string actual = crypto::digest(p.hash, std::string_view(input).substr(0, std::min(input.size(), p.salt.size())));
  if (!same_prefix(actual, expected, actual.size())) return nullptr;
  std::string key = decrypted(KEY_VALUE_BLOCK, p.key_value);
  key.resize(info.key_data.key_bytes);
  return std::make_unique<AgileCipher>(info.key_data, std::move(key), page_key);
}

// Standard encryption's key for one block number (CryptDeriveKey of SHA-1).
std::string standard_key(const std::string& rounds, std::string_view blk, size_t key_bytes) {
  const std::string final_hash = crypto::digest(crypto::Hash::sha1, rounds, blk);
  std::string x1(64, char(0x36)), x2(64, char(0x5C));
  for (size_t i = 0; i < final_hash.size(); ++i) {
    x1[i] = char(x1[i] ^ final_hash[i]);
    x2[i] = char(x2[i] ^ final_hash[i]);
  }
  return (crypto::digest(crypto::Hash::sha1, x1) + crypto::digest(crypto::Hash::sha1, x2)).substr(0, key_bytes);
}

class StandardCipher : public PageCipher {
 public:
  StandardCipher(std::string rounds, size_t key_bytes, uint32_t page_key)
      : rounds_(std::move(rounds)), key_bytes_(key_bytes), page_key_(page_key) {}
  void decrypt(uint32_t n, unsigned char* data, size_t len) const override {
    crypto::aes_ecb_decrypt(standard_key(rounds_, page_block(page_key_, n), key_bytes_), data, len - len % 16);
  }

 private:
  std::string rounds_;
  size_t key_bytes_;
  uint32_t page_key_;
};

std::unique_ptr<PageCipher> unlock_standard(const EncryptionInfo& info, const std::string& pwd, uint32_t page_key) {
  std::string h = crypto::digest(crypto::Hash::sha1, info.salt, pwd);
  for (uint32_t i = 0; i < info.rounds; ++i) h = crypto::digest(crypto::Hash::sha1, le32(i), h);
  const std::string key = standard_key(h, le32(0), info.key_bits / 8);
  std::string verifier = info.verifier, expected = info.verifier_hash;
  crypto::aes_ecb_decrypt(key, reinterpret_cast<unsigned char*>(verifier.data()), verifier.size());
  crypto::aes_ecb_decrypt(key, reinterpret_cast<unsigned char*>(expected.data()), expected.size());
  if (!same_prefix(crypto::digest(crypto::Hash::sha1, verifier), expected, info.verifier_hash_size)) return nullptr;
  return std::make_unique<StandardCipher>(std::move(h), info.key_bits / 8, page_key);
}

std::string rc4_key(const std::string& base, std::string_view blk, size_t key_bits) {
  std::string key = crypto::digest(crypto::Hash::sha1, base, blk).substr(0, key_bits / 8);
  if (key_bits == 40) key.resize(16, '\0');  // CryptoAPI's 40-bit keys are used as 128 bits
  return key;
}

class Rc4Cipher : public PageCipher {
 public:
  Rc4Cipher(std::string base, size_t key_bits, uint32_t page_key)
      : base_(std::move(base)), key_bits_(key_bits), page_key_(page_key) {}
  void decrypt(uint32_t n, unsigned char* data, size_t len) const override {
    const std::string key = rc4_key(base_, page_block(page_key_, n), key_bits_);
    rc4(reinterpret_cast<const unsigned char*>(key.data()), key.size(), data, len);
  }

 private:
  std::string base_;
  size_t key_bits_;
  uint32_t page_key_;
};

std::unique_ptr<PageCipher> unlock_rc4(const EncryptionInfo& info, const std::string& pwd, uint32_t page_key) {
  const std::string base = crypto::digest(crypto::Hash::sha1, info.salt, pwd);
  const std::string key = rc4_key(base, le32(0), info.key_bits);
  // The verifier and its hash are one RC4 stream.
  std::string stream = info.verifier + info.verifier_hash;
  rc4(reinterpret_cast<const unsigned char*>(key.data()), key.size(), reinterpret_cast<unsigned char*>(stream.data()),
      stream.size());
  const std::string actual = crypto::digest(crypto::Hash::sha1, std::string_view(stream).substr(0, 16));
  if (!same_prefix(actual, std::string_view(stream).substr(16), info.verifier_hash_size)) return nullptr;
  return std::make_unique<Rc4Cipher>(base, info.key_bits, page_key);
}

}  // namespace

EncryptionInfo parse_encryption_info(std::string_view page0) {
  try {
    const size_t len = u16(page0, INFO_OFFSET);
    if (len < 8 || !fits(page0, INFO_OFFSET + 2, len)) unsupported("structure de chiffrement hors de la page 0");
    const std::string_view s = page0.substr(INFO_OFFSET + 2, len);
    const unsigned major = u16(s, 0), minor = u16(s, 2);
    EncryptionInfo info;
    if (major == 4 && minor == 4)
      parse_agile(s, info);
    else if (major >= 2 && major <= 4 && minor == 2)
      parse_standard(s, info);
    else
      unsupported("version " + std::to_string(major) + "." + std::to_string(minor));
    return info;
  } catch (const JetError& e) {
    if (e.kind() == ErrorKind::not_access) throw;
    unsupported("structure de chiffrement tronquee");
  }
}

std::unique_ptr<PageCipher> unlock(const EncryptionInfo& info, std::string_view password, uint32_t page_key) {
  const std::string pwd = password_bytes(password);
  switch (info.kind) {
    case CryptKind::agile: return unlock_agile(info, pwd, page_key);
    case CryptKind::standard: return unlock_standard(info, pwd, page_key);
    case CryptKind::rc4_cryptoapi: return unlock_rc4(info, pwd, page_key);
  }
  return nullptr;
}

}  // namespace tarnwick::jet
