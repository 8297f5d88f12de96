#pragma once
// Settings from a `.env` file (OPENAI_API_KEY, OPENAI_MODEL, ...): KEY=VALUE
// lines, '#' comments, one pair of surrounding quotes removed, nothing
// expanded. Variables already present in the environment always win.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::ai {

// Loads `path`, or without one the first ".env" found in the current
// directory and its ancestors (six directories at most). Returns the
// variables it set. No file: an empty map. A file that cannot be read or is
// not valid UTF-8 throws std::runtime_error.
std::map<std::string, std::string> load_dotenv(const std::optional<std::filesystem::path>& path = std::nullopt);

// The file load_dotenv would read without a path, if any.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

}  // namespace tarnwick::ai
