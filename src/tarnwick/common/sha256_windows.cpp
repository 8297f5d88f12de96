#include "tarnwick/common/sha256_engine.hpp"

// SHA-256 from Windows' own cryptography (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::detail {

struct Sha256Engine::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256Engine::Sha256Engine() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 indisponible");
}

Sha256Engine::~Sha256Engine() = default;

void Sha256Engine::update(const void* data, std::size_t size) {
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, p, part, 0))) throw std::runtime_error("SHA-256 : erreur de calcul");
    p += part;
    size -= part;
  }
}

std::string Sha256Engine::hex() {
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0)))
    throw std::runtime_error("SHA-256 : erreur de calcul");
  return hex_digest(digest, sizeof digest);
}

}  // namespace tarnwick::detail
