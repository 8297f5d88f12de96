#include "tarnwick/parsing/jet/pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarnwick/parsing/jet/error.hpp"

namespace tarnwick::jet {

namespace {

// Reads up to `len` bytes at `off`; returns the count read (short at EOF).
size_t pread_full(int fd, char* buf, size_t len, uint64_t off) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(off + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JetError(ErrorKind::io, "lecture du fichier impossible");
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

}  // namespace

PageFile::PageFile(const std::string& path, size_t cache_pages) : cache_pages_(cache_pages ? cache_pages : 1) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw JetError(ErrorKind::io, "Fichier introuvable ou illisible : '" + path + "'");
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw JetError(ErrorKind::io, "Fichier introuvable ou illisible : '" + path + "'");
  }
  file_size_ = uint64_t(st.st_size);
  std::string first(0x300, '\0');
  first.resize(pread_full(fd_, first.data(), first.size(), 0));
  try {
    header_ = parse_header(first);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  const uint64_t pages = (file_size_ + header_.page_size - 1) / header_.page_size;
  page_count_ = pages > 0xFFFFFFu ? 0xFFFFFFu + 1 : uint32_t(pages);
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Page PageFile::page(uint32_t n) const {
  if (n >= page_count_) damaged("page " + std::to_string(n) + " hors du fichier");
  if (auto it = index_.find(n); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }
  auto buf = std::make_shared<std::string>(header_.page_size, '\0');
  pread_full(fd_, buf->data(), buf->size(), uint64_t(n) * header_.page_size);
  ++reads_;
  if (n != 0 && header_.page_key != 0) {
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
