#pragma once
// The `estate` command: the estate as a whole. Groups the project's
// databases into application families, maps the links between files, reads
// the evidence of use and suggests what to do with each family; stores it
// all in the project (estate/estate.hpp) and prints a summary.
//   tarnwick estate PROJECT [--quiet] [--json] [--dormant-months N] [--today AAAA-MM-JJ]
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int estate_command(const Args& args, Console& console);
int estate_main(const Args& args);

}  // namespace tarnwick::cli
