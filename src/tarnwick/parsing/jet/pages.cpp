#include "tarnwick/parsing/jet/pages.hpp"

#include <stdexcept>

#include "tarnwick/parsing/jet/error.hpp"

namespace tarnwick::jet {

namespace {

// Reads up to `len` bytes at `off`; returns the count read (short at EOF).
size_t pread_full(const platform::RandomAccessFile& file, char* buf, size_t len, uint64_t off) {
  try {
    return file.read_at(buf, len, off);
  } catch (const std::runtime_error&) {
    throw JetError(ErrorKind::io, "lecture du fichier impossible");
  }
}

}  // namespace

PageFile::PageFile(const std::string& path, std::string_view password, size_t cache_pages)
    : cache_pages_(cache_pages ? cache_pages : 1) {
  try {
    file_.emplace(path);
  } catch (const std::runtime_error&) {
    throw JetError(ErrorKind::io, "Fichier introuvable ou illisible : '" + path + "'");
  }
  file_size_ = file_->size();
  // The header and, in an encrypted file, the encryption structure after it.
  std::string first(4096, '\0');
  first.resize(pread_full(*file_, first.data(), first.size(), 0));
  header_ = parse_header(first);
  const std::string refused = "Mot de passe non valide (Not a valid password) : la base '" + path + "' est protegee";
  if (header_.office_encrypted) {
    if (password.empty()) throw JetError(ErrorKind::password, refused + " (chiffrement Office)");
    const EncryptionInfo info = parse_encryption_info(first);
    try {
      cipher_ = unlock(info, password, header_.page_key);
    } catch (const JetError&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw JetError(ErrorKind::io, std::string("dechiffrement impossible : ") + e.what());
    }
    if (!cipher_) throw JetError(ErrorKind::password, refused + " (chiffrement Office)");
  } else if (header_.database_password && !database_password_matches(first, password)) {
    throw JetError(ErrorKind::password, refused);
  }
  const uint64_t pages = (file_size_ + header_.page_size - 1) / header_.page_size;
  page_count_ = pages > 0xFFFFFFu ? 0xFFFFFFu + 1 : uint32_t(pages);
}

PageFile::~PageFile() = default;

Page PageFile::page(uint32_t n) const {
  if (n >= page_count_) damaged("page " + std::to_string(n) + " hors du fichier");
  if (auto it = index_.find(n); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }
  auto buf = std::make_shared<std::string>(header_.page_size, '\0');
  pread_full(*file_, buf->data(), buf->size(), uint64_t(n) * header_.page_size);
  ++reads_;
  if (n != 0 && cipher_) {
    try {
      cipher_->decrypt(n, reinterpret_cast<unsigned char*>(buf->data()), buf->size());
    } catch (const std::runtime_error& e) {
      throw JetError(ErrorKind::io, "page " + std::to_string(n) + " : dechiffrement impossible (" + e.what() + ")");
    }
  } else if (n != 0 && header_.page_key != 0) {
    const uint32_t k = header_.page_key ^ n;
    const unsigned char key[4] = {static_cast<unsigned char>(k), static_cast<unsigned char>(k >> 8),
                                  static_cast<unsigned char>(k >> 16), static_cast<unsigned char>(k >> 24)};
    rc4(key, 4, reinterpret_cast<unsigned char*>(buf->data()), buf->size());
  }
  Page p = std::move(buf);
  lru_.emplace_front(n, p);
  index_[n] = lru_.begin();
  if (lru_.size() > cache_pages_) {
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return p;
}

}  // namespace tarnwick::jet
