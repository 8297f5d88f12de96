#pragma once
// Settings from a `.env` file: KEY=VALUE lines, '#' comments, one pair of
// surrounding quotes removed, nothing expanded. Only the AI client's own
// settings are taken (DOTENV_KEYS); any other key is passed over, so a file
// cannot change how the program or its child processes run. Variables
// already present in the environment always win.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/common/console.hpp"

namespace tarnwick::ai {

inline constexpr std::array<const char*, 3> DOTENV_KEYS = {"OPENAI_API_KEY", "OPENAI_MODEL", "OPENAI_BASE_URL"};

struct DotEnv {
  std::optional<std::filesystem::path> file;  // the file read, if any
  std::map<std::string, std::string> set;     // the variables it set
  std::vector<std::string> ignored_keys;      // keys present but not taken
  std::vector<std::string> refused;           // files passed over: "path (reason)"
};

// Loads `path`, or without one the first acceptable ".env" found in the
// current directory and its ancestors (six directories at most, none above
// the user's home folder). A file is acceptable when no other user can have
// written it (platform::read_settings_file); a refused one is named in
// `refused` and the search goes on (so is one this user cannot read). No
// file: nothing set. A given path that is refused or cannot be read, and a
// file that is not valid UTF-8, throw std::runtime_error.
DotEnv load_dotenv(const std::optional<std::filesystem::path>& path = std::nullopt);

// The folders the search without a path looks in, nearest first.
std::vector<std::filesystem::path> dotenv_search_folders(const std::filesystem::path& start,
                                                         const std::filesystem::path& home);

// The console lines of a load, values never shown: unless quiet, one line for
// the keys passed over and "{tag} .env charge : {path} ({n} variables)"; on
// the error stream, always, one line per refused file.
void report_dotenv(const DotEnv& loaded, const std::string& tag, bool quiet, Console& console);

}  // namespace tarnwick::ai
