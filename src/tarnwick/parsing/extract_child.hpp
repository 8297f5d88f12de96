#pragma once
// The child side of the extraction isolation (the parent side is
// isolated_extractor.hpp): the program runs one extraction when started
// with the hidden word EXTRACT_CHILD_WORD, which cli/ registers. Not in the
// command table nor the help.
//
//   tarnwick __extract schema <database>
//   tarnwick __extract com <database> <slow-object seconds>
//   tarnwick __extract both <database> <slow-object seconds>   (schema, then objects)
//
// It writes one JSON document per line on descriptor EXTRACT_CHANNEL_FD
// (standard output when that descriptor is not open):
//   {"out": line} / {"err": line}   console lines, as they are printed
//   {"com_begin": collection}       an object collection is about to be read
//   {"com_part": result}            that collection read: a result holding
//                                   its entries and the errors met on it
//   {"schema": result} / {"com": result}   the result, last
//   {"failure": text}               the extraction failed outright
//   {"schema_failure": text}        in "both": the schema extraction failed
//                                   outright; the objects are read next
// and returns 0, or 2 for wrong arguments.
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* EXTRACT_CHILD_WORD = "__extract";
inline constexpr int EXTRACT_CHANNEL_FD = 3;

// For the tests of the isolation only: when this variable is "crash",
// "hang", "garbage" or "memory", the child prints one console line and then
// crashes, never ends, writes a result that is not JSON, or allocates until
// its memory ceiling.
inline constexpr const char* EXTRACT_FAULT_ENV = "TARNWICK_TEST_EXTRACT_FAULT";

// The memory ceiling of an extraction child: TARNWICK_EXTRACT_MEMORY_MB
// megabytes of address space when set to a positive whole number,
// DEFAULT_EXTRACT_MEMORY_MB otherwise. A child that reaches it ends with
// EXTRACT_MEMORY_EXIT (what it had sent is kept, as at the time limit).
inline constexpr long long DEFAULT_EXTRACT_MEMORY_MB = 2048;
inline constexpr int EXTRACT_MEMORY_EXIT = 86;
long long extract_memory_setting(const char* value);
long long extract_memory_setting();

// The extraction child built on its own (src/extract_main.cpp), shipped
// beside the program (with the program's own extension, ".exe" on
// Windows): the reader and the extraction code only.
inline constexpr const char* EXTRACT_CHILD_PROGRAM = "tarnwick-extract";

// `args` are the words after the hidden word.
int extract_child_main(const std::vector<std::string>& args);

// The program that can serve as the extraction child: set by the program's
// entry point (itself), absent in other programs built on the library
// (tests, benchmarks), which then extract in process.
void set_extract_program(const std::string& path);
const std::string* extract_program();

}  // namespace tarnwick
