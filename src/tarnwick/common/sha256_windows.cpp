#include "tarnwick/common/sha256.hpp"

// SHA-256 from Windows' own cryptography (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tarnwick/common/platform.hpp"

namespace tarnwick {
namespace {

class Hasher {
 public:
  Hasher() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0)))
      throw std::runtime_error("SHA-256 indisponible");
  }
  ~Hasher() {
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(const void* data, std::size_t size) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
      const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_, p, part, 0))) throw std::runtime_error("SHA-256 : erreur de calcul");
      p += part;
      size -= part;
    }
  }
  std::string hex() {
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0)))
      throw std::runtime_error("SHA-256 : erreur de calcul");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  Hasher h;
  h.update(data.data(), data.size());
  return h.hex();
}

std::string sha256_hex_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("lecture impossible : " + platform::utf8_path(file));
  Hasher h;
  std::vector<char> buffer(65536);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) h.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("lecture impossible : " + platform::utf8_path(file));
  return h.hex();
}

}  // namespace tarnwick
