#pragma once
// The `profile` command: every row of every local table of every database of
// a project read once, column profiles and data issues stored in the project.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int profile_command(const Args& args, Console& console);
int profile_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
