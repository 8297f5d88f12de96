#pragma once
// The `diff` command: what changed between two audits of one application.
#include <string_view>
#include <utility>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::cli {

// Lines added and removed from `old_text` to `new_text` (a longest common
// subsequence of lines; CR LF and LF breaks alike).
std::pair<long long, long long> line_changes(std::string_view old_text, std::string_view new_text);

// The differences of two open projects as the JSON document `diff --json`
// prints.
Json diff_projects(const sql::Db& old_db, const sql::Db& new_db);

int diff_command(const Args& args, Console& console);
int diff_main(const Args& args);

}  // namespace tarnwick::cli
