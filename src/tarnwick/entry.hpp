#pragma once
// Program entry: safe streams, update check, command dispatch.
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"

namespace tarnwick {

// The words of the command table, in ascending character order.
extern const std::vector<std::string> COMMAND_WORDS;

// How the dispatcher finds the handler of a word (nullptr: none registered).
using HandlerFinder = std::function<const cli::Handler*(const std::string&)>;

// Process entry: makes the standard streams safe, runs the update check
// (unless turned off), dispatches, and returns the exit status.
int entry_main(int argc, char** argv);

// Dispatches the process arguments after the program name. `program` is the
// program's own command, shown in the help and the unknown-word hint.
int dispatch(const std::vector<std::string>& args, Console& console, const std::string& program = "tarnwick",
             const HandlerFinder& find = cli::find_handler);

void print_banner(Console& console);
void print_help(Console& console, const std::string& program = "tarnwick");

}  // namespace tarnwick
