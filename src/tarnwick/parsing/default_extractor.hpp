#pragma once
// The extraction a scan uses by default.
#include <atomic>
#include <memory>
#include <string>

#include "tarnwick/parsing/extractor.hpp"

namespace tarnwick {

// Schema: the scripted database's schema when the Access backend is
// scripted, else the ODBC schema extraction. Objects: the object extraction
// over the configured Access backend. In the program itself both run in a
// child process with a time limit (parsing/isolated_extractor.hpp), stopped
// at once when `cancel` is given and set.
std::unique_ptr<Extractor> make_default_extractor(const std::atomic<bool>* cancel = nullptr);

// The child to run for `program`'s extractions: the lean extraction program
// (EXTRACT_CHILD_PROGRAM) when it sits beside it, else `program` itself
// (both take the same words).
std::string extract_child_executable(const std::string& program);

}  // namespace tarnwick
