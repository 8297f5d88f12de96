#include "tarnwick/parsing/mdb/storage_tree.hpp"

#include "tarnwick/parsing/mdb/names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::mdb {

std::string_view storage_plain_name(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && static_cast<unsigned char>(name[i]) < 0x20) ++i;
  return name.substr(i);
}

const StorageNode* storage_child(const StorageNode& node, std::string_view name) {
  for (const auto& c : node.children)
    if (iequals(storage_plain_name(c.name), storage_plain_name(name))) return &c;
  return nullptr;
}

const StorageNode* storage_find(const StorageNode& root, std::string_view path) {
  const StorageNode* cur = &root;
  while (cur && !path.empty()) {
    size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    if (!step.empty()) cur = storage_child(*cur, step);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return cur;
}

std::vector<StorageEntry> parse_storage_dir(std::string_view d) {
  std::vector<StorageEntry> out;
  if (d.size() < 4) throw StorageFormatError("repertoire d'objets tronque");
  size_t pos = 4;
  while (pos < d.size()) {
    if (pos + 2 > d.size()) throw StorageFormatError("repertoire d'objets tronque");
    const unsigned len = static_cast<unsigned char>(d[pos + 1]);
    if (len < 4 || pos + 2 + len > d.size()) throw StorageFormatError("repertoire d'objets invalide");
    const std::string_view name = d.substr(pos + 2, (len - 4) & ~1u);
    const std::string_view num = d.substr(pos + 2 + len - 4, 4);
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(num[i]);
    out.push_back({decode_to_utf8(name, "UTF-16LE"), std::to_string(n)});
    pos += 2 + len;
  }
  return out;
}

std::vector<StorageEntry> storage_container_entries(const StorageNode& root, std::string_view container) {
  const StorageNode* c = storage_child(root, container);
  const StorageNode* dir = c ? storage_child(*c, "DirData") : nullptr;
  if (!dir || !dir->is_stream) return {};
  std::vector<StorageEntry> entries = parse_storage_dir(dir->data);
  std::stable_sort(entries.begin(), entries.end(), [](const StorageEntry& a, const StorageEntry& b) {
    return to_lower_utf8(a.name) < to_lower_utf8(b.name);
  });
  return entries;
}

unsigned storage_jet3_code_page(const StorageNode& root) {
  for (const auto& c : root.children) {
    if (!c.is_stream || c.name != JET3_CODE_PAGE_STREAM) continue;
    unsigned cp = 0;
    for (const char ch : c.data) {
      if (ch < '0' || ch > '9' || cp > 100000) return 0;
      cp = cp * 10 + static_cast<unsigned>(ch - '0');
    }
    return cp;
  }
  return 0;
}

// ---- compound file (OLE2 / CFB) ----

namespace {

constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t MAX_REG_SECT = 0xFFFFFFFA;
constexpr uint32_t NO_STREAM = 0xFFFFFFFF;

class Cfb {
 public:
  explicit Cfb(std::string_view bytes) : b_(bytes) {
    static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (b_.size() < 512 || std::memcmp(b_.data(), sig, 8) != 0)
      throw StorageFormatError("fichier compose invalide (signature)");
    unsigned shift = u16(0x1E);
    unsigned mini_shift = u16(0x20);
    if (shift != 9 && shift != 12) throw StorageFormatError("fichier compose invalide (taille de secteur)");
    if (mini_shift != 6) throw StorageFormatError("fichier compose invalide (mini-secteurs)");
    sector_size_ = size_t{1} << shift;
    mini_cutoff_ = u32(0x38);
    // FAT sectors: 109 in the header, then the DIFAT chain.
    std::vector<uint32_t> fat_sectors;
    const uint32_t n_fat = u32(0x2C);
    for (unsigned i = 0; i < 109 && fat_sectors.size() < n_fat; ++i) fat_sectors.push_back(u32(0x4C + 4 * i));
    uint32_t difat = u32(0x44);
    for (size_t guard = 0; difat <= MAX_REG_SECT && fat_sectors.size() < n_fat; ++guard) {
      if (guard > sector_count()) throw StorageFormatError("fichier compose invalide (DIFAT)");
      const size_t base = sector_offset(difat);
      const size_t per = sector_size_ / 4 - 1;
      for (size_t i = 0; i < per && fat_sectors.size() < n_fat; ++i) fat_sectors.push_back(u32(base + 4 * i));
      difat = u32(base + 4 * per);
    }
    for (uint32_t s : fat_sectors) {
      const size_t base = sector_offset(s);
      for (size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(u32(base + 4 * i));
    }
    dir_ = read_chain(u32(0x30), fat_, sector_size_, false, SIZE_MAX);
    if (dir_.size() < 128) throw StorageFormatError("fichier compose invalide (repertoire)");
    // Mini stream (held by the root entry) and its allocation table.
    std::string mfat = read_chain(u32(0x3C), fat_, sector_size_, false, SIZE_MAX);
    for (size_t i = 0; i + 4 <= mfat.size(); i += 4) minifat_.push_back(le32(mfat.data() + i));
    mini_stream_ = read_chain(entry_u32(0, 116), fat_, sector_size_, false, entry_size(0));
  }

  StorageNode tree() {
    StorageNode root;
    root.name = entry_name(0);
    std::vector<bool> visited(dir_.size() / 128, false);
    visited[0] = true;
    fill(root, entry_u32(0, 76), visited, 0);
    return root;
  }

 private:
  static uint32_t le32(const char* p) {
    auto* q = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) | (static_cast<uint32_t>(q[2]) << 16) |
           (static_cast<uint32_t>(q[3]) << 24);
  }
  unsigned u16(size_t off) const {
    if (off + 2 > b_.size()) throw StorageFormatError("fichier compose tronque");
    auto* q = reinterpret_cast<const unsigned char*>(b_.data() + off);
    return q[0] | (q[1] << 8);
  }
  uint32_t u32(size_t off) const {
    if (off + 4 > b_.size()) throw StorageFormatError("fichier compose tronque");
    return le32(b_.data() + off);
  }
  size_t sector_count() const { return b_.size() / sector_size_; }
  size_t sector_offset(uint32_t s) const {
    const size_t off = (static_cast<size_t>(s) + 1) * sector_size_;
    if (s > MAX_REG_SECT || off >= b_.size())
      throw StorageFormatError("fichier compose tronque (secteur hors fichier)");
    return off;
  }

  // Follows a chain of (mini) sectors, at most `limit` bytes.
  std::string read_chain(uint32_t start, const std::vector<uint32_t>& table, size_t unit, bool mini,
                         size_t limit) const {
    std::string out;
    uint32_t s = start;
    size_t guard = 0;
    while (s != END_OF_CHAIN && s <= MAX_REG_SECT && out.size() < limit) {
      if (++guard > table.size() + 1) throw StorageFormatError("fichier compose invalide (chaine en boucle)");
      if (mini) {
        size_t off = static_cast<size_t>(s) * unit;
        if (off >= mini_stream_.size()) throw StorageFormatError("fichier compose invalide (mini-secteur)");
        out.append(mini_stream_, off, std::min(unit, mini_stream_.size() - off));
      } else {
        size_t off = sector_offset(s);
        out.append(b_.substr(off, std::min(unit, b_.size() - off)));
      }
      if (s >= table.size()) throw StorageFormatError("fichier compose invalide (table d'allocation)");
      s = table[s];
    }
    if (limit != SIZE_MAX) {
      if (out.size() < limit) throw StorageFormatError("fichier compose tronque (flux)");
      out.resize(limit);
    }
    return out;
  }

  uint32_t entry_u32(size_t e, size_t off) const { return le32(dir_.data() + e * 128 + off); }
  size_t entry_size(size_t e) const {
    // Version 3 files keep only the low 32 bits meaningful.
    return entry_u32(e, 120);
  }
  std::string entry_name(size_t e) const {
    const char* p = dir_.data() + e * 128;
    unsigned len = static_cast<unsigned char>(p[64]) | (static_cast<unsigned char>(p[65]) << 8);
    if (len > 64) len = 64;
    if (len >= 2) len -= 2;  // terminating NUL
    return decode_to_utf8(std::string_view(p, len & ~1u), "UTF-16LE");
  }

  // In-order walk of the sibling tree under a storage.
  void fill(StorageNode& parent, uint32_t first, std::vector<bool>& visited, int depth) {
    if (depth > 64) throw StorageFormatError("fichier compose invalide (profondeur)");
    std::vector<uint32_t> stack;
    uint32_t cur = first;
    size_t guard = 0;
    while (cur != NO_STREAM || !stack.empty()) {
      if (++guard > 4 * visited.size() + 4) throw StorageFormatError("fichier compose invalide (arbre)");
      while (cur != NO_STREAM) {
        if (cur >= visited.size() || visited[cur]) throw StorageFormatError("fichier compose invalide (arbre)");
        visited[cur] = true;
        stack.push_back(cur);
        cur = entry_u32(cur, 68);
      }
      uint32_t e = stack.back();
      stack.pop_back();
      const unsigned type = static_cast<unsigned char>(dir_[e * 128 + 66]);
      StorageNode node;
      node.name = entry_name(e);
      if (type == 2) {
        node.is_stream = true;
        const size_t size = entry_size(e);
        if (size < mini_cutoff_)
          node.data = read_chain(entry_u32(e, 116), minifat_, 64, true, size);
        else
          node.data = read_chain(entry_u32(e, 116), fat_, sector_size_, false, size);
        parent.children.push_back(std::move(node));
      } else if (type == 1) {
        fill(node, entry_u32(e, 76), visited, depth + 1);
        parent.children.push_back(std::move(node));
      }
      cur = entry_u32(e, 72);
    }
  }

  std::string_view b_;
  size_t sector_size_ = 512;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_, minifat_;
  std::string dir_;
  std::string mini_stream_;
};

}  // namespace

StorageNode parse_compound_file(std::string_view bytes) { return Cfb(bytes).tree(); }

}  // namespace tarnwick::mdb
