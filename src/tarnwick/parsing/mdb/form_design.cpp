#include "tarnwick/parsing/mdb/form_design.hpp"

#include <cstdint>
#include <cstring>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/form_design_jet3.hpp"

namespace tarnwick::mdb {

namespace {

// Structure markers between properties.
constexpr uint32_t MARK_LIST = 0xFF;    // followed by u16 n: n child items
constexpr uint32_t MARK_CHILD = 0xFE;   // one attached child item (a label)
constexpr uint32_t MARK_END = 0xFD;     // end of the item

// Property ids.
constexpr unsigned PROP_CAPTION = 0x11;
constexpr unsigned PROP_NAME = 0x14;
constexpr unsigned PROP_CONTROL_SOURCE = 0x1B;
constexpr unsigned PROP_SOURCE_OBJECT = 0x84;
constexpr unsigned PROP_RECORD_SOURCE = 0x9C;

// Value types carrying UTF-16LE text.
constexpr unsigned VT_TEXT = 10;
constexpr unsigned VT_MEMO = 12;

constexpr int FIRST_SECTION = 152;  // 152 detail, 153-159 headers, footers, group levels
constexpr int MAX_DEPTH = 64;

struct Item {
  int type = 0;
  std::string name, control_source, source_object, record_source, caption;
  std::vector<Item> children;
};

class Parser {
 public:
  explicit Parser(std::string_view b) : b_(b) {}

  Item parse() {
    static const unsigned char magic[8] = {0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (b_.size() < 10 || std::memcmp(b_.data(), magic, 8) != 0)
      throw StorageFormatError("conception illisible (en-tete inconnu)");
    pos_ = 8;
    Item root = item(0);
    if (pos_ != b_.size()) throw StorageFormatError("conception illisible (octets en trop)");
    return root;
  }

 private:
  void need(size_t n) const {
    if (n > b_.size() - pos_) throw StorageFormatError("conception illisible (donnees tronquees)");
  }
  uint32_t u(size_t n) {
    need(n);
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b_[pos_ + i]);
    pos_ += n;
    return v;
  }

  // item := u16 type, properties, then END | CHILD item | LIST n item*n
  Item item(int depth) {
    if (depth > MAX_DEPTH) throw StorageFormatError("conception illisible (imbrication trop profonde)");
    Item it;
    it.type = static_cast<int>(u(2));
    for (;;) {
      need(4);
      const uint32_t v = u(4);
      if (v == MARK_END) return it;
      if (v == MARK_CHILD) {
        it.children.push_back(item(depth + 1));
        return it;
      }
      if (v == MARK_LIST) {
        const unsigned n = u(2);
        for (unsigned i = 0; i < n; ++i) it.children.push_back(item(depth + 1));
        return it;
      }
      // property: u32 key (already read), u16 id, u32 value type, u32 declared size, u32 length, data
      const unsigned id = u(2);
      const unsigned vtype = u(4);
      u(4);
      const uint32_t len = u(4);
      need(len);
      const std::string_view data = b_.substr(pos_, len);
      pos_ += len;
      if (vtype != VT_TEXT && vtype != VT_MEMO) continue;
      std::string* target = nullptr;
      switch (id) {
        case PROP_NAME: target = &it.name; break;
        case PROP_CONTROL_SOURCE: target = &it.control_source; break;
        case PROP_SOURCE_OBJECT: target = &it.source_object; break;
        case PROP_RECORD_SOURCE: target = &it.record_source; break;
        case PROP_CAPTION: target = &it.caption; break;
        default: break;
      }
      if (target) *target = decode_to_utf8(data.substr(0, data.size() & ~size_t{1}), "UTF-16LE");
    }
  }

  std::string_view b_;
  size_t pos_ = 0;
};

void collect(const Item& it, std::vector<DesignControl>& out) {
  for (const Item& c : it.children) {
    if (c.type < FIRST_SECTION) out.push_back({c.name, c.type, c.control_source, c.source_object});
    collect(c, out);
  }
}

}  // namespace

FormDesign parse_form_design(std::string_view blob) {
  Item root = Parser(blob).parse();
  if (root.type != DESIGN_FORM && root.type != DESIGN_REPORT)
    throw StorageFormatError("conception illisible (objet racine " + std::to_string(root.type) + ")");
  FormDesign d;
  d.kind = root.type;
  d.record_source = root.record_source;
  d.caption = root.caption;
  // The root's own control-typed children are the unnamed default-control
  // templates; the controls live in the sections.
  for (const Item& c : root.children)
    if (c.type >= FIRST_SECTION) collect(c, d.controls);
  return d;
}

FormDesign read_form_design(const StorageNode& root, std::string_view container, const StorageEntry& entry) {
  const StorageNode* c = storage_child(root, container);
  const StorageNode* s = c ? storage_child(*c, entry.storage) : nullptr;
  const StorageNode* blob = s ? storage_child(*s, "Blob") : nullptr;
  if (!blob || !blob->is_stream) throw StorageFormatError("conception introuvable pour " + entry.name);
  if (const unsigned cp = storage_jet3_code_page(root); cp && is_jet3_form_design(blob->data))
    return parse_form_design_jet3(blob->data, cp);
  return parse_form_design(blob->data);
}

}  // namespace tarnwick::mdb
