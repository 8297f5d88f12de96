#pragma once
// Macro action codes as stored in a macro's rows: which code is which
// action, and how many arguments the action has. The one place that knows.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::mdb {

struct MacroActionInfo {
  int code;              // stored action code; -1 when not known
  const char* name;      // the action's name in Access's text form
  int arguments;         // number of positional arguments
  const char* xml_name;  // the name the macro XML (Access 2010+) gives the action
};

// The action of a code; empty for an unknown code.
std::optional<MacroActionInfo> macro_action_by_code(int code);

// The action whose XML name (or text-form name) is `name`, compared without
// regard to ASCII case; empty when unknown.
std::optional<MacroActionInfo> macro_action_by_name(std::string_view name);

}  // namespace tarnwick::mdb
