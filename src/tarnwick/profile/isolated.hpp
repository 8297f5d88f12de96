#pragma once
// The profile of one database in a child process of the program (the hidden
// word PROFILE_CHILD_WORD), so that a database that crashes or exhausts the
// reader ends that child, never the command: the child reads the plan from
// the project file, profiles the database and sends the result as one JSON
// line on descriptor 3. Programs without the child (tests, benchmarks)
// profile in process.
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/profile/profiler.hpp"

namespace tarnwick::profile {

inline constexpr const char* PROFILE_CHILD_WORD = "__profile";
// Tests only: "abort" makes every profile child die at its start.
inline constexpr const char* PROFILE_FAULT_ENV = "TARNWICK_TEST_PROFILE_FAULT";

// Throws std::runtime_error (French) when the database cannot be profiled:
// unreadable file, child stopped by a signal or by its memory ceiling
// (TARNWICK_EXTRACT_MEMORY_MB, as the extraction child).
DatabaseProfile profile_isolated(const std::string& twproj, const DatabasePlan& plan, const ProfileOptions& options);

// The child: `args` = project path, source id, target, sample.
int profile_child_main(const std::vector<std::string>& args);

// The result as the child sends it, and back.
std::string profile_to_json(const DatabaseProfile& p);
DatabaseProfile profile_from_json(const std::string& text);

}  // namespace tarnwick::profile
