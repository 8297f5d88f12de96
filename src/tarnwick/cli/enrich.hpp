#pragma once
// The `enrich` command: AI descriptions and process assignments of a project.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// Exit status when requests were sent and none was answered.
inline constexpr int ENRICH_ALL_REQUESTS_FAILED = 6;

int enrich_command(const Args& args, Console& console);
int enrich_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
