#pragma once
// Property blocks (the LvProp of MSysObjects rows): "MR2" (or "KKD" in
// Jet 3), then records; one record lists the property names, the others
// each hold the properties of one object (unnamed: the table or the object
// itself) or one column (named after it).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::jet {

struct PropertyValue {
  int type = 0;       // stored column type code of the value
  std::string bytes;  // stored bytes
};

struct PropertyBlock {
  std::string name;  // "" for the object itself, else the column's name
  std::map<std::string, PropertyValue> values;
};

// Parses a property stream; damaged records end the parse (what was read is
// kept). An unknown signature gives no blocks.
std::vector<PropertyBlock> parse_properties(std::string_view lvprop, bool jet3, int code_page);

// A boolean property: present and its first byte non-zero.
bool property_true(const PropertyBlock& block, const std::string& name);

}  // namespace tarnwick::jet
