#pragma once
// The `query` command: one SQL statement on a project file opened
// read-only, printed as an aligned table, CSV (RFC 4180) or JSON rows.
#include <string>
#include <string_view>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// One CSV field (RFC 4180): quoted when it holds a comma, a double quote,
// CR or LF, double quotes doubled.
std::string csv_field(std::string_view value);

int query_command(const Args& args, Console& console);
int query_main(const Args& args);

}  // namespace tarnwick::cli
