#pragma once
// The `migrate-trial` command: the project translated to PostgreSQL, either
// written as one SQL script (--sql-out) or run on a live server (--dsn) with
// the results stored in the project file.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

int migrate_trial_command(const Args& args, Console& console);
int migrate_trial_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
