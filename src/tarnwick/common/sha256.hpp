#pragma once
// SHA-256 digests (the system's cryptography: sha256_engine.hpp), as
// lower-case hexadecimal text.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

std::string sha256_hex(std::string_view data);

// Reads the file in pieces; throws std::runtime_error when it cannot be read.
std::string sha256_hex_file(const std::filesystem::path& file);

}  // namespace tarnwick
