#include "tarnwick/parsing/mdb/vba_decompress.hpp"

namespace tarnwick::mdb {

namespace {
constexpr size_t CHUNK_MAX = 4096;

// Number of offset bits of a copy token: the smallest n >= 4 with
// 2^n >= the number of bytes already decompressed in the chunk.
unsigned offset_bits(size_t decompressed_in_chunk) {
  unsigned n = 4;
  while ((size_t{1} << n) < decompressed_in_chunk) ++n;
  return n;
}
}  // namespace

std::string vba_decompress(std::string_view in) {
  if (in.empty() || static_cast<unsigned char>(in[0]) != 0x01)
    throw StorageFormatError("flux VBA compresse invalide (signature)");
  std::string out;
  size_t pos = 1;
  while (pos < in.size()) {
    if (pos + 2 > in.size()) throw StorageFormatError("flux VBA compresse tronque (en-tete de bloc)");
    const unsigned header = static_cast<unsigned char>(in[pos]) | (static_cast<unsigned char>(in[pos + 1]) << 8);
    if (((header >> 12) & 0x7) != 0x3) throw StorageFormatError("flux VBA compresse invalide (signature de bloc)");
    const size_t chunk_size = (header & 0x0FFF) + 3;  // header included
    const bool compressed = (header & 0x8000) != 0;
    if (pos + chunk_size > in.size()) throw StorageFormatError("flux VBA compresse tronque (bloc)");
    const size_t end = pos + chunk_size;
    pos += 2;
    const size_t chunk_start = out.size();
    if (!compressed) {
      // Raw chunk: CompressedChunkSize + 1 bytes copied as they are.
      out.append(in.substr(pos, end - pos));
      pos = end;
      continue;
    }
    while (pos < end) {
      const unsigned flags = static_cast<unsigned char>(in[pos++]);
      for (int bit = 0; bit < 8 && pos < end; ++bit) {
        if (!(flags & (1u << bit))) {
          if (out.size() - chunk_start >= CHUNK_MAX)
            throw StorageFormatError("flux VBA compresse invalide (bloc trop long)");
          out.push_back(in[pos++]);
          continue;
        }
        if (pos + 2 > end) throw StorageFormatError("flux VBA compresse tronque (jeton de copie)");
        const unsigned token = static_cast<unsigned char>(in[pos]) | (static_cast<unsigned char>(in[pos + 1]) << 8);
        pos += 2;
        const size_t done = out.size() - chunk_start;
        const unsigned bits = offset_bits(done);
        const unsigned length_mask = 0xFFFFu >> bits;
        const size_t length = (token & length_mask) + 3;
        const size_t offset = (token >> (16 - bits)) + 1;
        if (offset > done) throw StorageFormatError("flux VBA compresse invalide (copie avant le bloc)");
        if (done + length > CHUNK_MAX) throw StorageFormatError("flux VBA compresse invalide (bloc trop long)");
        // Byte by byte: source and destination may overlap.
        size_t src = out.size() - offset;
        for (size_t i = 0; i < length; ++i) out.push_back(out[src + i]);
      }
    }
  }
  return out;
}

}  // namespace tarnwick::mdb
