#include "tarnwick/parsing/mdb/form_design.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/design_bytes.hpp"
#include "tarnwick/parsing/mdb/form_design_jet3.hpp"

namespace tarnwick::mdb {

namespace {

// Header: u16 version of Access that saved the design, u16 version needed to
// read it, u32 0. The needed version names the grammar of what follows.
constexpr size_t HEADER_SIZE = 8;
constexpr unsigned GRAMMAR_COMPACT = 0x13;  // Access 2000-2003
constexpr unsigned GRAMMAR_WIDE = 0x14;     // Access 2007 and later

// Structure markers between properties (a u32 in the wide grammar, a byte in
// the compact one).
constexpr uint32_t MARK_LIST = 0xFF;   // followed by u16 n: n child items
constexpr uint32_t MARK_CHILD = 0xFE;  // one attached child item (a label)
constexpr uint32_t MARK_END = 0xFD;    // end of the item

// Wide grammar: one property numbering for every kind of item.
constexpr unsigned PROP_CAPTION = 0x11;
constexpr unsigned PROP_NAME = 0x14;
constexpr unsigned PROP_CONTROL_SOURCE = 0x1B;
constexpr unsigned PROP_SOURCE_OBJECT = 0x84;
constexpr unsigned PROP_RECORD_SOURCE = 0x9C;

// Wide grammar: the event properties and the row source, by id. Each id was
// told from the designs of the fixture files: the procedure of the object's
// code module that "[Event Procedure]" names (Form_Open, cmdOK_Click,
// Detail_Format), and the same design saved in the byte grammars, whose
// ids are numbered per type of object.
struct NamedId {
  unsigned id;
  const char* name;
};
constexpr NamedId WIDE_NAMED[] = {
    {0x4D, "OnOpen"},        {0x4E, "OnClose"},        {0x50, "OnFormat"},     {0x52, "OnPrint"},
    {0x53, "OnPage"},        {0x54, "OnRetreat"},      {0x55, "BeforeUpdate"}, {0x56, "AfterUpdate"},
    {0x57, "OnCurrent"},     {0x5B, "RowSource"},      {0x5D, "RowSourceType"}, {0x6B, "OnMouseDown"},
    {0x6C, "OnMouseUp"},     {0x6D, "OnMouseMove"},    {0x6E, "OnTimer"},      {0x79, "OnNoData"},
    {0x7A, "BeforeInsert"},  {0x7D, "AfterDelConfirm"}, {0x7E, "OnClick"},     {0x7F, "OnLoad"},
    {0x80, "OnUnload"},      {0xE0, "OnDblClick"},     {0x14E, "OnApplyFilter"}, {0x177, "OnDirty"},
    {0x239, "OnPaint"},
};

const char* wide_property_name(unsigned id) {
  for (const NamedId& n : WIDE_NAMED)
    if (n.id == id) return n.name;
  return nullptr;
}

// Value types carrying UTF-16LE text.
constexpr unsigned VT_TEXT = 10;
constexpr unsigned VT_MEMO = 12;

// Compact grammar: a property is one byte, numbered within its item's type
// and grouped by value size: flags (no value), bytes, 16-bit and 32-bit
// values, then values of a given length (u8; 0xFF and a u16; 0xFF, 0xFFFF
// and a u32, by the same escape, for a value of 64 KiB or more).
constexpr unsigned COMPACT_BYTE = 0x20;
constexpr unsigned COMPACT_WORD = 0x60;
constexpr unsigned COMPACT_DWORD = 0x80;
constexpr unsigned COMPACT_DWORD_LAST = 0xA0;
constexpr unsigned COMPACT_SIZED = 0xBC;  // 0xA1-0xBB: no design seen uses them
constexpr unsigned COMPACT_LONG_LENGTH = 0xFF;
constexpr unsigned COMPACT_LONGER_LENGTH = 0xFFFF;
// The texts read: 0xDC and 0xDD hold a form's or report's record source and
// caption, a control's name and then, by its type, its control source, the
// source object of a subform or another text (a caption); 0xDF a section's
// name.
constexpr unsigned COMPACT_FIRST_TEXT = 0xDC;
constexpr unsigned COMPACT_SECOND_TEXT = 0xDD;
constexpr unsigned COMPACT_SECTION_NAME = 0xDF;

constexpr int FIRST_SECTION = 152;  // 152 detail, 153-159 headers, footers, group levels
constexpr int SUBFORM = 112;        // subform or subreport
constexpr int MAX_DEPTH = 64;

// Control types whose second text of the compact grammar is the ControlSource:
// option button, check box, option group, bound object frame, text box,
// list box, combo box, toggle button.
bool compact_bound_type(int type) {
  switch (type) {
    case 105: case 106: case 107: case 108: case 109: case 110: case 111: case 122: return true;
    default: return false;
  }
}

struct Item {
  int type = 0;
  std::string name, control_source, source_object, record_source, caption;
  std::vector<std::pair<const char*, std::string>> named;  // events and row source, as read
  std::vector<Item> children;
};

std::string utf16_text(std::string_view data) { return decode_to_utf8(data.substr(0, data.size() & ~size_t{1}), "UTF-16LE"); }

std::string hex_byte(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

class Parser : DesignBytes {
 public:
  explicit Parser(std::string_view b) : DesignBytes(b, "conception") {}

  Item parse() {
    if (b_.size() < HEADER_SIZE + 2) throw StorageFormatError("conception illisible (en-tete inconnu)");
    const unsigned saved = static_cast<unsigned>(u(2));
    const unsigned needed = static_cast<unsigned>(u(2));
    if (u(4) != 0 || saved < needed)
      throw StorageFormatError("conception illisible (en-tete inconnu)");
    Item root;
    if (needed == GRAMMAR_WIDE) root = wide_item(0);
    else if (needed == GRAMMAR_COMPACT) root = compact_item(0);
    else throw StorageFormatError("conception illisible (version " + std::to_string(needed) + " non prise en charge)");
    if (pos_ != b_.size()) throw StorageFormatError("conception illisible (octets en trop)");
    return root;
  }

 private:
  static void check_depth(int depth) {
    if (depth > MAX_DEPTH) throw StorageFormatError("conception illisible (imbrication trop profonde)");
  }

  // Both grammars: an item is u16 type, properties, then END | CHILD item |
  // LIST n item*n. `marker` reads the next marker or property key, `property`
  // the rest of a property.
  template <class Marker, class Property>
  Item item(int depth, Marker marker, Property property) {
    check_depth(depth);
    Item it;
    it.type = static_cast<int>(u(2));
    for (;;) {
      const uint32_t v = marker();
      if (v == MARK_END) return it;
      if (v == MARK_CHILD) {
        it.children.push_back(item(depth + 1, marker, property));
        return it;
      }
      if (v == MARK_LIST) {
        const unsigned n = u(2);
        for (unsigned i = 0; i < n; ++i) it.children.push_back(item(depth + 1, marker, property));
        return it;
      }
      property(it, v);
    }
  }

  // Wide property: u32 key (already read), u16 id, u32 value type, u32
  // declared size, u32 length, data.
  Item wide_item(int depth) {
    return item(depth, [this] { return u(4); }, [this](Item& it, uint32_t) {
      const unsigned id = u(2);
      const unsigned vtype = u(4);
      u(4);
      const std::string_view data = bytes(u(4));
      if (vtype != VT_TEXT && vtype != VT_MEMO) return;
      if (const char* named = wide_property_name(id)) return void(it.named.emplace_back(named, utf16_text(data)));
      std::string* target = nullptr;
      switch (id) {
        case PROP_NAME: target = &it.name; break;
        case PROP_CONTROL_SOURCE: target = &it.control_source; break;
        case PROP_SOURCE_OBJECT: target = &it.source_object; break;
        case PROP_RECORD_SOURCE: target = &it.record_source; break;
        case PROP_CAPTION: target = &it.caption; break;
        default: break;
      }
      if (target) *target = utf16_text(data);
    });
  }

  // Compact property: its byte (already read), then a value whose size the
  // byte tells.
  Item compact_item(int depth) {
    return item(depth, [this] { return u(1); }, [this](Item& it, uint32_t id) {
      if (id < COMPACT_BYTE) return;
      if (id < COMPACT_WORD) return void(u(1));
      if (id < COMPACT_DWORD) return void(u(2));
      if (id <= COMPACT_DWORD_LAST) return void(u(4));
      if (id < COMPACT_SIZED)
        throw StorageFormatError("conception illisible (propriete " + hex_byte(id) + " de taille inconnue, objet " +
                                 std::to_string(it.type) + ")");
      size_t len = u(1);
      if (len == COMPACT_LONG_LENGTH) len = u(2);
      if (len == COMPACT_LONGER_LENGTH) len = u(4);
      const std::string_view data = bytes(len);
      if (const char* named = compact_property_name(it.type, id))
        return void(it.named.emplace_back(named, utf16_text(data)));
      std::string* target = nullptr;
      if (it.type == DESIGN_FORM || it.type == DESIGN_REPORT) {
        if (id == COMPACT_FIRST_TEXT) target = &it.record_source;
        if (id == COMPACT_SECOND_TEXT) target = &it.caption;
      } else if (it.type >= FIRST_SECTION) {
        if (id == COMPACT_SECTION_NAME) target = &it.name;
      } else if (id == COMPACT_FIRST_TEXT) {
        target = &it.name;
      } else if (id == COMPACT_SECOND_TEXT) {
        if (compact_bound_type(it.type)) target = &it.control_source;
        else if (it.type == SUBFORM) target = &it.source_object;
      }
      if (target) *target = utf16_text(data);
    });
  }

};

void collect(const Item& it, std::vector<DesignControl>& out) {
  for (const Item& c : it.children) {
    if (c.type < FIRST_SECTION) {
      DesignControl d{c.name, c.type, c.control_source, c.source_object, "", "", {}};
      for (const auto& [name, value] : c.named) keep_design_property(name, value, d.events, &d);
      out.push_back(std::move(d));
    }
    collect(c, out);
  }
}

constexpr int GROUP_LEVEL = 159;  // a report's grouping, not a section

// The events of a section, kept when it has any.
void keep_section(const Item& s, std::vector<DesignSection>& out) {
  if (s.type >= GROUP_LEVEL) return;
  DesignSection d{s.name, {}};
  for (const auto& [name, value] : s.named) keep_design_property(name, value, d.events, nullptr);
  if (!d.events.empty()) out.push_back(std::move(d));
}

// Byte grammars: the named properties of each type of object.
struct CompactNamed {
  int type;  // object type; FIRST_SECTION stands for every section
  unsigned id;
  const char* name;
};
constexpr CompactNamed COMPACT_NAMED[] = {
    {DESIGN_FORM, 0xDE, "OnCurrent"},   {DESIGN_FORM, 0xE1, "BeforeUpdate"}, {DESIGN_FORM, 0xE2, "AfterUpdate"},
    {DESIGN_FORM, 0xE3, "OnOpen"},      {DESIGN_FORM, 0xE4, "OnClose"},      {DESIGN_FORM, 0xFB, "OnLoad"},
    {DESIGN_REPORT, 0xC2, "OnNoData"},  {DESIGN_REPORT, 0xE3, "OnOpen"},     {DESIGN_REPORT, 0xE4, "OnClose"},
    {FIRST_SECTION, 0xDC, "OnFormat"},  {FIRST_SECTION, 0xDD, "OnPrint"},    {FIRST_SECTION, 0xDE, "OnRetreat"},
    {104, 0xDF, "OnClick"},             // command button
    {107, 0xE2, "AfterUpdate"},         // option group
    {109, 0xE2, "BeforeUpdate"},        {109, 0xE3, "AfterUpdate"},          {109, 0xF0, "OnGotFocus"},  // text box
    {110, 0xDE, "RowSourceType"},       {110, 0xDF, "RowSource"},            // list box
    {111, 0xDE, "RowSourceType"},       {111, 0xDF, "RowSource"},            // combo box
    {111, 0xE4, "BeforeUpdate"},        {111, 0xE5, "AfterUpdate"},
};

}  // namespace

std::vector<std::string> design_event_names() {
  std::vector<std::string> out;
  auto add = [&](std::string_view n) {
    if (n != "RowSource" && n != "RowSourceType" && std::find(out.begin(), out.end(), n) == out.end())
      out.emplace_back(n);
  };
  for (const NamedId& n : WIDE_NAMED) add(n.name);
  for (const CompactNamed& n : COMPACT_NAMED) add(n.name);
  return out;
}

bool control_has_row_source(int type) { return type == 110 || type == 111; }

const char* compact_property_name(int type, unsigned id) {
  const int key = type >= FIRST_SECTION && type < GROUP_LEVEL ? FIRST_SECTION : type;
  for (const CompactNamed& n : COMPACT_NAMED)
    if (n.type == key && n.id == id) return n.name;
  return nullptr;
}

void keep_design_property(const char* name, std::string value, std::vector<DesignProperty>& events,
                          DesignControl* control) {
  const std::string_view n(name);
  if (n == "RowSource" || n == "RowSourceType") {
    if (!control || !control_has_row_source(control->type)) return;
    (n == "RowSource" ? control->row_source : control->row_source_type) = std::move(value);
    return;
  }
  if (value.empty()) return;
  for (auto& e : events)
    if (e.name == n) return void(e.value = std::move(value));
  events.push_back({std::string(n), std::move(value)});
}


bool control_has_source(int type) {
  switch (type) {
    case 105: case 106: case 107: case 108: case 109: case 110: case 111:
    case 119: case 122: case 126: case 128:
      return true;
    default:
      return false;
  }
}

FormDesign parse_form_design(std::string_view blob) {
  Item root = Parser(blob).parse();
  if (root.type != DESIGN_FORM && root.type != DESIGN_REPORT)
    throw StorageFormatError("conception illisible (objet racine " + std::to_string(root.type) + ")");
  FormDesign d;
  d.kind = root.type;
  d.record_source = root.record_source;
  d.caption = root.caption;
  for (const auto& [name, value] : root.named) keep_design_property(name, value, d.events, nullptr);
  // The root's own control-typed children are the unnamed default-control
  // templates; the controls live in the sections.
  for (const Item& c : root.children)
    if (c.type >= FIRST_SECTION) {
      keep_section(c, d.sections);
      collect(c, d.controls);
    }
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
