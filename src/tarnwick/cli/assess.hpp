#pragma once
// The `assess` command: migration readiness of a project for one target
// (rules met, effort per object), stored in the project file.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int assess_command(const Args& args, Console& console);
int assess_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
