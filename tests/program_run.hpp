#pragma once
// Runs the built program (TARNWICK_BINARY) as a child with the update check
// off: its exit status, and what it printed when `out` is given.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/child_process.hpp"

namespace tarnwick::testing_support {

inline int run_program(const std::vector<std::string>& args, std::string* out = nullptr) {
  ChildOptions o;
  o.argv = {TARNWICK_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"TARNWICK_NO_UPDATE_CHECK", "1"}};
  o.timeout_seconds = 300;
  const ChildOutcome outcome = run_child(o, [&](ChildStream, std::string_view line) {
    if (out) out->append(line).append("\n");
  });
  return outcome.exited ? outcome.exit_code : -1;
}

}  // namespace tarnwick::testing_support
