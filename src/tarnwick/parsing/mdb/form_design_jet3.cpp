#include "tarnwick/parsing/mdb/form_design_jet3.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwick/parsing/jet/text.hpp"
#include "tarnwick/parsing/mdb/design_bytes.hpp"

namespace tarnwick::mdb {

namespace {

constexpr unsigned char MAGIC[8] = {0x11, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr unsigned MARK_END = 0xFD;
constexpr unsigned MARK_CHILD = 0xFE;
constexpr unsigned MARK_LIST = 0xFF;

constexpr unsigned FIRST_BYTE_ID = 0x30;
constexpr unsigned FIRST_WORD_ID = 0x60;
constexpr unsigned FIRST_DWORD_ID = 0x80;
constexpr unsigned FIRST_SIZED_ID = 0xB0;

constexpr unsigned PROP_NAME = 0xDC;    // controls; RecordSource of the form or report
constexpr unsigned PROP_SOURCE = 0xDD;  // ControlSource, SourceObject; Caption of the form or report
constexpr unsigned PROP_SECTION_NAME = 0xDF;

constexpr int SUBFORM = 112;
constexpr int FIRST_SECTION = 152;
constexpr int GROUP_LEVEL = 159;  // a report's grouping, not a section
constexpr int MAX_DEPTH = 64;

struct Item {
  int type = 0;
  std::string_view name, source;  // raw bytes of 0xDC and 0xDD
  std::string_view section_name;  // a section's 0xDF
  std::vector<std::pair<const char*, std::string_view>> named;  // events and row source, raw
  std::vector<Item> children;
};

class Parser : DesignBytes {
 public:
  explicit Parser(std::string_view b) : DesignBytes(b, "conception Access 97") {}

  Item parse() {
    if (!is_jet3_form_design(b_)) throw StorageFormatError("conception Access 97 illisible (en-tete inconnu)");
    pos_ = sizeof MAGIC;
    Item root = item(0);
    if (pos_ != b_.size()) throw StorageFormatError("conception Access 97 illisible (octets en trop)");
    return root;
  }

 private:
  size_t value_size(unsigned id) {
    if (id < FIRST_BYTE_ID) return 0;
    if (id < FIRST_WORD_ID) return 1;
    if (id < FIRST_DWORD_ID) return 2;
    if (id < FIRST_SIZED_ID) return 4;
    uint32_t n = u(1);
    if (n == 0xFF) {
      n = u(2);
      if (n == 0xFFFF) n = u(4);
    }
    return n;
  }

  Item item(int depth) {
    if (depth > MAX_DEPTH) throw StorageFormatError("conception Access 97 illisible (imbrication trop profonde)");
    Item it;
    it.type = static_cast<int>(u(2));
    for (;;) {
      const unsigned id = u(1);
      if (id == MARK_END) return it;
      if (id == MARK_CHILD) {
        it.children.push_back(item(depth + 1));
        return it;
      }
      if (id == MARK_LIST) {
        const unsigned n = u(2);
        for (unsigned i = 0; i < n; ++i) it.children.push_back(item(depth + 1));
        return it;
      }
      const std::string_view data = bytes(value_size(id));
      if (const char* named = compact_property_name(it.type, id)) {
        it.named.emplace_back(named, data);
        continue;
      }
      if (id == PROP_NAME) it.name = data;
      if (id == PROP_SOURCE) it.source = data;
      if (id == PROP_SECTION_NAME && it.type >= FIRST_SECTION) it.section_name = data;
    }
  }

};

class Builder {
 public:
  explicit Builder(unsigned code_page) : cp_(static_cast<int>(code_page)) {}
  std::string text(std::string_view raw) const { return raw.empty() ? std::string() : jet::decode_text(raw, true, cp_); }

  void collect(const Item& it, std::vector<DesignControl>& out) const {
    for (const Item& c : it.children) {
      if (c.type < FIRST_SECTION) {
        DesignControl d{text(c.name), c.type, "", "", "", "", {}};
        if (control_has_source(c.type)) d.source = text(c.source);
        if (c.type == SUBFORM) d.source_object = text(c.source);
        keep_named(c, d.events, &d);
        out.push_back(std::move(d));
      }
      collect(c, out);
    }
  }

  void keep_named(const Item& it, std::vector<DesignProperty>& events, DesignControl* control) const {
    for (const auto& [name, raw] : it.named) keep_design_property(name, text(raw), events, control);
  }

 private:
  int cp_;
};

}  // namespace

bool is_jet3_form_design(std::string_view blob) {
  return blob.size() >= sizeof MAGIC && std::memcmp(blob.data(), MAGIC, sizeof MAGIC) == 0;
}

FormDesign parse_form_design_jet3(std::string_view blob, unsigned code_page) {
  const Item root = Parser(blob).parse();
  if (root.type != DESIGN_FORM && root.type != DESIGN_REPORT)
    throw StorageFormatError("conception Access 97 illisible (objet racine " + std::to_string(root.type) + ")");
  const Builder b(code_page);
  FormDesign d;
  d.kind = root.type;
  d.record_source = b.text(root.name);
  d.caption = b.text(root.source);
  b.keep_named(root, d.events, nullptr);
  // The root's own control-typed children are the default-control
  // templates; the controls live in the sections.
  for (const Item& c : root.children)
    if (c.type >= FIRST_SECTION) {
      if (c.type < GROUP_LEVEL) {
        DesignSection section{b.text(c.section_name), {}};
        b.keep_named(c, section.events, nullptr);
        if (!section.events.empty()) d.sections.push_back(std::move(section));
      }
      b.collect(c, d.controls);
    }
  return d;
}

}  // namespace tarnwick::mdb
