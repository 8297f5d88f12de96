#pragma once
// The few cryptographic primitives the file reader needs to open databases
// encrypted by Office: message digests and AES decryption without padding.
// One implementation per system: crypto_posix.cpp (OpenSSL's libcrypto),
// crypto_windows.cpp (bcrypt). RC4 is the reader's own (jet/header.hpp).
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::crypto {

enum class Hash { md5, sha1, sha256, sha384, sha512 };

// Digest length in bytes.
size_t hash_size(Hash h);

// The digest of the concatenation of `a` and `b`. Throws std::runtime_error
// when the system cannot compute it.
std::string digest(Hash h, std::string_view a, std::string_view b = {});

// AES decryption in place of `len` bytes (a multiple of 16), no padding
// removed. `key` is 16, 24 or 32 bytes; CBC takes a 16-byte `iv`. Throws
// std::runtime_error on a bad size or when the system refuses.
void aes_cbc_decrypt(std::string_view key, std::string_view iv, unsigned char* data, size_t len);
void aes_ecb_decrypt(std::string_view key, unsigned char* data, size_t len);

}  // namespace tarnwick::crypto
