#pragma once
// The saved design of a form or report (the Blob stream of its storage):
// a tree of objects (the form, default-control templates, sections,
// controls) each carrying properties. Two grammars, named by the header's
// version needed to read: Access 2007 and later write wide properties (u16
// id shared by every kind of object, value type, length); Access 2000-2003
// write compact ones (one byte numbered within the object's type, its value
// size told by the byte).
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"

namespace tarnwick::mdb {

constexpr int DESIGN_FORM = 150;
constexpr int DESIGN_REPORT = 151;

// One event property as the property sheet shows it: its Access name
// ("OnClick", "BeforeUpdate", "OnFormat") and its text ("[Event Procedure]",
// "=Fn()", or the name of a macro).
struct DesignProperty {
  std::string name;
  std::string value;
  bool operator==(const DesignProperty&) const = default;
};

struct DesignControl {
  std::string name;
  int type = 0;         // Access ControlType (100 label, 109 text box, 112 subform, ...)
  std::string source;   // ControlSource, "" when none
  std::string source_object;  // SourceObject of a subform, "" otherwise
  std::string row_source;       // RowSource of a list or combo box, "" otherwise
  std::string row_source_type;  // its RowSourceType ("Table/Query", "Value List", ...)
  std::vector<DesignProperty> events;  // in the order of the design
};

// A section (detail, headers, footers) with its event properties.
struct DesignSection {
  std::string name;
  std::vector<DesignProperty> events;
};

struct FormDesign {
  int kind = DESIGN_FORM;
  std::string record_source;
  std::string caption;
  std::vector<DesignControl> controls;  // every control of every section, in design order
  std::vector<DesignProperty> events;   // the form's or report's own
  std::vector<DesignSection> sections;  // those with an event property, in design order
};

// The names of every event property the readers know.
std::vector<std::string> design_event_names();

// List boxes and combo boxes: the controls whose RowSource is kept.
bool control_has_row_source(int type);

// Control types that carry a ControlSource property: option button, check
// box, option group, bound object frame, text box, list box, combo box,
// custom control, toggle button, attachment, web browser and navigation.
bool control_has_source(int type);

// Parses a Blob. Anything that does not follow the grammar to its last byte
// throws StorageFormatError: a design is read whole or not at all.
FormDesign parse_form_design(std::string_view blob);

// The design of one object of the Forms or Reports container; throws
// StorageFormatError when its storage or Blob is missing or unreadable.
FormDesign read_form_design(const StorageNode& root, std::string_view container, const StorageEntry& entry);

}  // namespace tarnwick::mdb
