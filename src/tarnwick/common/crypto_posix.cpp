#include "tarnwick/common/crypto.hpp"

// Digests and AES from OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tarnwick::crypto {

namespace {

const EVP_MD* md_of(Hash h) {
  switch (h) {
    case Hash::md5: return EVP_md5();
    case Hash::sha1: return EVP_sha1();
    case Hash::sha256: return EVP_sha256();
    case Hash::sha384: return EVP_sha384();
    case Hash::sha512: return EVP_sha512();
  }
  return nullptr;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

void aes_decrypt(bool cbc, std::string_view key, std::string_view iv, unsigned char* data, size_t len) {
  if (len % 16 != 0 || (cbc && iv.size() != 16)) throw std::runtime_error("AES : taille de bloc invalide");
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16: cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb(); break;
    case 24: cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb(); break;
    case 32: cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(); break;
    default: throw std::runtime_error("AES : taille de cle invalide");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw std::runtime_error("AES indisponible");
  size_t done = 0;
  while (done < len) {
    const int part = int(std::min<size_t>(len - done, 1u << 30));
    int out = 0;
    if (EVP_DecryptUpdate(ctx.get(), data + done, &out, data + done, part) != 1 || out != part)
      throw std::runtime_error("AES : erreur de dechiffrement");
    done += size_t(part);
  }
}

}  // namespace

size_t hash_size(Hash h) { return size_t(EVP_MD_get_size(md_of(h))); }

std::string digest(Hash h, std::string_view a, std::string_view b) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, md_of(h), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out, &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("empreinte cryptographique indisponible");
  return std::string(reinterpret_cast<const char*>(out), size);
}

void aes_cbc_decrypt(std::string_view key, std::string_view iv, unsigned char* data, size_t len) {
  aes_decrypt(true, key, iv, data, len);
}

void aes_ecb_decrypt(std::string_view key, unsigned char* data, size_t len) { aes_decrypt(false, key, {}, data, len); }

}  // namespace tarnwick::crypto
