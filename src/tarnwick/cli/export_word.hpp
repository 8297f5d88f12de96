#pragma once
// The `export-word` command: writes the Word audit report of a project, or
// with --dossiers one Word dossier per business process.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int export_word_command(const Args& args, Console& console);
int export_word_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
