#pragma once
// Page access: one positioned read per page, a small cache of recent pages,
// never the whole file in memory. Pages past the end of the file are an
// error; a last page cut short is completed with zeros.
#include <cstdint>
#include <list>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/jet/header.hpp"
#include "tarnwick/parsing/jet/office_crypt.hpp"

namespace tarnwick::jet {

// Page types (first byte).
enum PageType : uint8_t {
  PAGE_DATA = 0x01,
  PAGE_TABLE = 0x02,
  PAGE_USAGE_MAP = 0x05,
};

using Page = std::shared_ptr<const std::string>;

class PageFile {
 public:
  // Opens the file read-only and parses its header. A file with a database
  // password, or encrypted by Office, opens only with its `password` (UTF-8):
  // the pages of an encrypted one are then decrypted as they are read.
  // Throws JetError (password when it is refused or missing).
  explicit PageFile(const std::string& path, std::string_view password = {}, size_t cache_pages = 64);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  const Header& header() const { return header_; }
  size_t page_size() const { return header_.page_size; }
  uint64_t file_size() const { return file_size_; }
  // Number of pages that start inside the file.
  uint32_t page_count() const { return page_count_; }
  // Page `n`, unmasked. Throws JetError (damaged) when it lies past the end.
  Page page(uint32_t n) const;
  // Pages read from the file since opening (cache misses).
  uint64_t reads() const { return reads_; }

 private:
  std::optional<platform::RandomAccessFile> file_;
  Header header_;
  std::unique_ptr<PageCipher> cipher_;  // Office encryption, once unlocked
  uint64_t file_size_ = 0;
  uint32_t page_count_ = 0;
  size_t cache_pages_;
  mutable std::list<std::pair<uint32_t, Page>> lru_;
  mutable std::unordered_map<uint32_t, std::list<std::pair<uint32_t, Page>>::iterator> index_;
  mutable uint64_t reads_ = 0;
};

}  // namespace tarnwick::jet
