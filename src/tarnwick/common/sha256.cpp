#include "tarnwick/common/sha256.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sha256_engine.hpp"

namespace tarnwick {

namespace detail {

std::string hex_digest(const unsigned char* digest, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace detail

std::string sha256_hex(std::string_view data) {
  detail::Sha256Engine h;
  h.update(data.data(), data.size());
  return h.hex();
}

std::string sha256_hex_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("lecture impossible : " + platform::utf8_path(file));
  detail::Sha256Engine h;
  std::vector<char> buffer(65536);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) h.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("lecture impossible : " + platform::utf8_path(file));
  return h.hex();
}

}  // namespace tarnwick
