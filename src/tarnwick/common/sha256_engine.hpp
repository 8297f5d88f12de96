#pragma once
// The SHA-256 computation of each system (sha256_posix.cpp: OpenSSL;
// sha256_windows.cpp: bcrypt), behind sha256.hpp.
#include <cstddef>
#include <memory>
#include <string>

namespace tarnwick::detail {

class Sha256Engine {
 public:
  Sha256Engine();  // throws std::runtime_error when unavailable
  ~Sha256Engine();
  Sha256Engine(const Sha256Engine&) = delete;
  Sha256Engine& operator=(const Sha256Engine&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex();  // lower-case hexadecimal digest

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal form of a digest.
std::string hex_digest(const unsigned char* digest, std::size_t size);

}  // namespace tarnwick::detail
