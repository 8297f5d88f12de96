#pragma once
// The `export-dot` command: the objects and edges of a project as a
// Graphviz DOT graph, one cluster per source, with the lineage links on
// request.
#include <string>
#include <string_view>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// A DOT quoted string that reads back as `text` whatever it holds: quotes
// and backslashes escaped, line breaks as \n, other control characters as
// spaces, invalid UTF-8 replaced.
std::string dot_quote(std::string_view text);

int export_dot_command(const Args& args, Console& console);
int export_dot_main(const Args& args);

}  // namespace tarnwick::cli
