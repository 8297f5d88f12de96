// Any bytes as the encryption structure of an .accdb's first page (what
// follows its length at 0x299): the parser answers or refuses with its own
// error, and what it answers is in range. A cheap answer (RC4 CryptoAPI, or
// agile with few rounds) is also tried with a password, which must give a
// page cipher or none, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/office_crypt.hpp"

using namespace tarnwick::jet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  std::string page(0x299, '\0');
  page.push_back(char(size & 0xFF));
  page.push_back(char(size >> 8));
  page.append(reinterpret_cast<const char*>(data), size);
  EncryptionInfo info;
  try {
    info = parse_encryption_info(page);
  } catch (const JetError&) {
    return 0;
  }
  bool cheap = false;
  switch (info.kind) {
    case CryptKind::agile: {
      const AgileKey& k = info.key_data;
      const AgileKey& p = info.password_key;
      if (k.block_size != 16 || p.block_size != 16 || k.salt.empty() || p.salt.empty()) std::abort();
      for (size_t bytes : {k.key_bytes, p.key_bytes})
        if (bytes != 16 && bytes != 24 && bytes != 32) std::abort();
      if (p.spin_count > 10'000'000 || p.key_value.size() < k.key_bytes || p.verifier_input.size() % 16 != 0 ||
          p.verifier_hash.size() % 16 != 0 || p.key_value.size() % 16 != 0)
        std::abort();
      cheap = p.spin_count <= 64;
      break;
    }
    case CryptKind::standard:
      if (info.key_bits != 128 && info.key_bits != 192 && info.key_bits != 256) std::abort();
      if (info.salt.size() != 16 || info.verifier.size() != 16 || info.verifier_hash.size() != 32) std::abort();
      break;
    case CryptKind::rc4_cryptoapi:
      if (info.key_bits < 40 || info.key_bits > 128 || info.key_bits % 8 != 0) std::abort();
      if (info.salt.size() != 16 || info.verifier.size() != 16 || info.verifier_hash.size() != 20) std::abort();
      cheap = true;
      break;
  }
  if (info.verifier_hash_size > 20) std::abort();
  if (cheap) {
    if (auto cipher = unlock(info, "Sésame", 0x12345678)) {
      std::string p(4096, '\x5A');
      cipher->decrypt(7, reinterpret_cast<unsigned char*>(p.data()), p.size());
    }
  }
  return 0;
}
