#pragma once
// The design of a form or report as Access 97 saves it (MSysObjects.LvExtra,
// or MSysModules2.Form for an object with a code module).
//
// Header 11 00 11 00 00 00 00 00, then one item: u16 object type, then
// properties, each a one-byte id whose range gives the size of its value
// (below 0x30 none, below 0x60 one byte, below 0x80 two, below 0xB0 four,
// up to 0xFC a u8 length, 0xFF meaning a u16 length follows and 0xFFFF a
// u32 one), until FD (end of the item), FE (one attached child item, then
// the end) or FF (u16 n, then n child items, then the end). The ids are
// those of the object's type: 0xDC is a control's Name and the form's or
// report's RecordSource, 0xDD a bound control's ControlSource, a subform's
// SourceObject and the form's or report's Caption.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/form_design.hpp"

namespace tarnwick::mdb {

// The name of a property of the byte grammars (Access 97 and Access
// 2000-2003 number their properties alike, within each type of object):
// the event properties, RowSource and RowSourceType; nullptr for another.
const char* compact_property_name(int type, unsigned id);

// Keeps a named property read from a design: an event of `events`, or the
// row source of `control` (when not null).
void keep_design_property(const char* name, std::string value, std::vector<DesignProperty>& events,
                          DesignControl* control);

// True when `blob` starts with the Access 97 design header.
bool is_jet3_form_design(std::string_view blob);

// Parses an Access 97 design whose texts are in `code_page`. Anything that
// does not follow the grammar to its last byte throws StorageFormatError.
FormDesign parse_form_design_jet3(std::string_view blob, unsigned code_page);

}  // namespace tarnwick::mdb
