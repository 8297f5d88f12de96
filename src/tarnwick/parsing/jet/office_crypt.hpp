#pragma once
// Office encryption of an .accdb: the encryption structure page 0 keeps at
// 0x299 (its length, then the structure) and, once a password unlocks it,
// the decryption of every other page. Three kinds: RC4 CryptoAPI, standard
// (AES-ECB, key from 50,000 SHA-1 rounds) and agile (AES-CBC, parameters in
// an XML descriptor; also a variant of standard with no rounds, written
// by Access in non-compatible mode). Each page has its own key or IV, made from the
// database's page key XOR-ed with the page number.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tarnwick/common/crypto.hpp"

namespace tarnwick::jet {

enum class CryptKind { rc4_cryptoapi, standard, agile };

// One agile key description: the <keyData> element (how pages are
// encrypted) or the password's <encryptedKey> (how the key is kept).
struct AgileKey {
  crypto::Hash hash = crypto::Hash::sha1;
  size_t block_size = 16;
  size_t key_bytes = 16;
  std::string salt;
  uint32_t spin_count = 0;     // password key only
  std::string verifier_input;  // password key only, encrypted
  std::string verifier_hash;   // password key only, encrypted
  std::string key_value;       // password key only, encrypted
};

struct EncryptionInfo {
  CryptKind kind = CryptKind::agile;
  // RC4 CryptoAPI and standard: the key size, the salt and the encrypted
  // verifier and its hash.
  size_t key_bits = 0;
  // Standard: SHA-1 rounds of the key derivation; none when the flags do
  // not say AES although the algorithm is (Office's non-compatible mode).
  uint32_t rounds = 50'000;
  std::string salt;
  std::string verifier;
  std::string verifier_hash;
  uint32_t verifier_hash_size = 0;
  // Agile.
  AgileKey key_data;
  AgileKey password_key;
};

// Reads the encryption structure of page 0 (the whole first page). Throws
// JetError (not_access) when it is malformed or of a kind not handled here
// (extensible encryption, certificates only, unknown algorithms).
EncryptionInfo parse_encryption_info(std::string_view page0);

class PageCipher {
 public:
  virtual ~PageCipher() = default;
  // Decrypts page `n` (1 and above) in place; `len` is the page size.
  virtual void decrypt(uint32_t n, unsigned char* data, size_t len) const = 0;
};

// The page cipher when `password` (UTF-8) is the database's, null when it
// is not. `page_key` is the header's page key.
std::unique_ptr<PageCipher> unlock(const EncryptionInfo& info, std::string_view password, uint32_t page_key);

}  // namespace tarnwick::jet
