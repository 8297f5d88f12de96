#pragma once
// The `wizard` command, also what the program runs when started without
// arguments: serves ui/wizard.html on the first free loopback port from
// 8765, opens it in the browser, then watches the page's heartbeats and ends
// the process (status 0) on request, on Ctrl+C, or when the page has been
// silent too long.
#include "tarnwick/cli/registry.hpp"

namespace tarnwick::cli::wizard {

// Returns 1 when ui/ or the page is missing; otherwise ends the process itself.
int wizard_main(const Args& argv);

}  // namespace tarnwick::cli::wizard
