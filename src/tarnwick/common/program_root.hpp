#pragma once
// Where the program finds its own files. The program root is the folder that
// holds `ui/`: TARNWICK_HOME when set (a final separator makes no difference),
// else the nearest folder at or above the executable's that has a `ui/`
// folder, else the folder above the executable's. Optional logos live in
// `assets/` two levels above the root.
#include <filesystem>
#include <string_view>

namespace tarnwick {

// The folder of the running executable; the current folder when it cannot
// be read.
std::filesystem::path executable_folder();

std::filesystem::path program_root();

// `assets/<name>` two levels above the program root.
std::filesystem::path asset_path(std::string_view name);

}  // namespace tarnwick
