#pragma once
// The `lineage` command: lineage layer 1 and, on request, the AI synthesis.
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

// Exit status when synthesis requests were sent and none was answered.
inline constexpr int SYNTHESIS_ALL_REQUESTS_FAILED = 6;

int lineage_command(const Args& args, Console& console);
int lineage_main(const Args& args);  // on the process console

}  // namespace tarnwick::cli
