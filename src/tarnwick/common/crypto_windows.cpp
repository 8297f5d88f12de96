/*
 * Computes digests and decrypts AES buffers through bcrypt provider handles that are opened on
 * first use and then kept in function-local statics. A digest or decryption picks its provider,
 * makes its own hash or key object and destroys it before reporting a failure, so a throw leaks
 * nothing. A provider that could not be opened keeps a null handle; callers test get() first,
 * which turns that failure into a runtime_error at the call instead of at construction. Decryption
 * overwrites the caller's buffer and leaves any padding in it.
 */
#include "tarnwick/common/crypto.hpp"

// Digests and AES from Windows' own cryptography (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace tarnwick::crypto {

namespace {

// One provider per algorithm for the life of the program (providers may
// be shared between threads; keys and hashes are made per call).
class Provider {
 public:
  Provider(LPCWSTR algorithm, LPCWSTR chaining) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg_, algorithm, nullptr, 0))) {
      alg_ = nullptr;
      return;
    }
    // The property is a wide string whose size is given in bytes, terminator included. Digests
    // pass no chaining mode and skip this. If the mode is refused the handle is dropped, so AES
    // cannot run in a mode other than the one asked for.
    if (chaining &&
        !BCRYPT_SUCCESS(BCryptSetProperty(alg_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<LPWSTR>(chaining)),
                                          ULONG((wcslen(chaining) + 1) * sizeof(wchar_t)), 0))) {
      BCryptCloseAlgorithmProvider(alg_, 0);
      alg_ = nullptr;
    }
  }
  ~Provider() {
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return alg_; }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
};

const Provider& hash_provider(Hash h) {
  // The first digest opens all five providers, whichever one it needs; initialisation of local
  // statics is thread-safe, so concurrent first calls are fine.
  static const Provider md5(BCRYPT_MD5_ALGORITHM, nullptr), sha1(BCRYPT_SHA1_ALGORITHM, nullptr),
      sha256(BCRYPT_SHA256_ALGORITHM, nullptr), sha384(BCRYPT_SHA384_ALGORITHM, nullptr),
      sha512(BCRYPT_SHA512_ALGORITHM, nullptr);
  switch (h) {
    case Hash::md5: return md5;
    case Hash::sha1: return sha1;
    case Hash::sha256: return sha256;
    case Hash::sha384: return sha384;
    case Hash::sha512: return sha512;
  }
  return sha1;
}

void aes_decrypt(bool cbc, std::string_view key, std::string_view iv, unsigned char* data, size_t len) {
  // The IV matters only to CBC; ECB callers pass an empty one. A length of 0 passes this test,
  // while 20 is refused because 20 % 16 is 4.
  if (len % 16 != 0 || (cbc && iv.size() != 16)) throw std::runtime_error("AES : taille de bloc invalide");
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) throw std::runtime_error("AES : taille de cle invalide");
  // Must come before the ULONG casts below, which hold 32 bits: 0xFFFFFFF0 is the largest multiple
  // of 16 that fits.
  if (len > 0xFFFFFFF0u) throw std::runtime_error("AES : donnees trop longues");
  static const Provider aes_cbc(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC), aes_ecb(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB);
  const Provider& p = cbc ? aes_cbc : aes_ecb;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!p.get() || !BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(p.get(), &handle, nullptr, 0,
                                                              reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                                              ULONG(key.size()), 0)))
    throw std::runtime_error("AES indisponible");
  std::string chain(iv);  // bcrypt updates the IV it is given
  ULONG out = 0;
  // Input and output are the same buffer. The flags are 0, so bcrypt strips no padding and a full
  // success writes exactly len bytes, which the test on out relies on.
  const NTSTATUS status =
      BCryptDecrypt(handle, data, ULONG(len), nullptr, cbc ? reinterpret_cast<PUCHAR>(chain.data()) : nullptr,
                    cbc ? ULONG(chain.size()) : 0, data, ULONG(len), &out, 0);
  BCryptDestroyKey(handle);
  if (!BCRYPT_SUCCESS(status) || out != len) throw std::runtime_error("AES : erreur de dechiffrement");
}

}  // namespace

size_t hash_size(Hash h) {
  switch (h) {
    case Hash::md5: return 16;
    case Hash::sha1: return 20;
    case Hash::sha256: return 32;
    case Hash::sha384: return 48;
    case Hash::sha512: return 64;
  }
  return 0;
}

std::string digest(Hash h, std::string_view a, std::string_view b) {
  const Provider& p = hash_provider(h);
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string out(hash_size(h), '\0');
  bool ok = p.get() && BCRYPT_SUCCESS(BCryptCreateHash(p.get(), &hash, nullptr, 0, nullptr, 0, 0));
  // Feeding both parts to one hash gives the digest of their concatenation: ("ab", "c") yields the
  // same as ("abc", ""). Once ok is false the remaining steps are skipped, so a null hash is never
  // used.
  for (std::string_view part : {a, b})
    ok = ok && (part.empty() || BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())),
                                                               ULONG(part.size()), 0)));
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), 0));
  if (hash) BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("empreinte cryptographique indisponible");
  return out;
}

void aes_cbc_decrypt(std::string_view key, std::string_view iv, unsigned char* data, size_t len) {
  aes_decrypt(true, key, iv, data, len);
}

void aes_ecb_decrypt(std::string_view key, unsigned char* data, size_t len) { aes_decrypt(false, key, {}, data, len); }

}  // namespace tarnwick::crypto
