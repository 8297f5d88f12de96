#pragma once
// The `scan` command: every Access database of a folder into a new project
// file, with a run record and a recap.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/cli/registry.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/extractor.hpp"

namespace tarnwick::cli {

// Database file extensions, compared in lower case.
// Databases, compiled databases and workgroup information files: each is
// read by its content, whatever its extension says.
inline const std::vector<std::string> ACCESS_EXT{".mdb", ".accdb", ".mde", ".accde", ".mdw"};

// The database files directly in `folder` (no recursion), sorted by path
// without regard to letter case.
std::vector<std::filesystem::path> list_bases(const std::filesystem::path& folder);

// Opens the viewer on a project file (fetching its front-end files first);
// throws with the reason when it cannot. Until a viewer registers one, --open
// reports that the viewer is not available.
using ViewerOpener = std::function<void(const std::filesystem::path& project_file)>;
void set_viewer_opener(ViewerOpener opener);

// The command with its sinks and extraction given (tests, in-process callers).
int scan_command(const Args& argv, Console& console, Extractor& extractor);

// The registered handler: process streams and the default extraction.
int scan_main(const Args& argv);

}  // namespace tarnwick::cli
