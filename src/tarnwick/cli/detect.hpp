#pragma once
// The `detect` command: replaces a project's quality findings.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int detect_command(const Args& args, Console& console);
int detect_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
