#pragma once
// The `export-pptx` command: writes the management deck of a project, and
// with --xlsx the inventory workbook too, without rerunning the wizard.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int export_pptx_command(const Args& args, Console& console);
int export_pptx_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
