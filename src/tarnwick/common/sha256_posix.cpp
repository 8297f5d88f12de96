#include "tarnwick/common/sha256_engine.hpp"

// SHA-256 from OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

namespace tarnwick::detail {

struct Sha256Engine::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Engine::Sha256Engine() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    if (state_->ctx) EVP_MD_CTX_free(state_->ctx);
    throw std::runtime_error("SHA-256 indisponible");
  }
}

Sha256Engine::~Sha256Engine() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Engine::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) throw std::runtime_error("SHA-256 : erreur de calcul");
}

std::string Sha256Engine::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) throw std::runtime_error("SHA-256 : erreur de calcul");
  return hex_digest(digest, size);
}

}  // namespace tarnwick::detail
