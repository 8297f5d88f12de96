#pragma once
// Decompression of VBA "compressed containers" (the dir stream and the
// source part of every module stream), as Microsoft documents it for
// Office VBA projects.
#include <string>
#include <string_view>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

// Decompresses a whole container (signature byte 0x01, then chunks).
// Malformed input throws StorageFormatError; the output of one chunk never
// exceeds 4096 bytes, so the work is bounded by the input size.
std::string vba_decompress(std::string_view container);

}  // namespace tarnwick::mdb
