#include "tarnwick/ai/env.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::ai {

namespace fs = std::filesystem;

std::optional<fs::path> find_dotenv(const fs::path& start) {
  fs::path dir = start;
  for (int level = 0; level < 6; ++level) {
    std::error_code ec;
    fs::path candidate = dir / ".env";
    if (fs::exists(candidate, ec)) return candidate;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

std::map<std::string, std::string> load_dotenv(const std::optional<fs::path>& path) {
  std::map<std::string, std::string> set;
  std::optional<fs::path> file = path;
  if (!file) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return set;
    file = find_dotenv(cwd);
  }
  std::error_code ec;
  if (!file || !fs::exists(*file, ec)) return set;

  std::ifstream in(*file, std::ios::binary);
  if (!in) throw std::runtime_error("Fichier .env illisible : " + file->string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) throw std::runtime_error("Fichier .env non UTF-8 : " + file->string());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark

  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::string line = tarnwick::strip(raw);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = tarnwick::strip(std::string_view(line).substr(0, eq));
    std::string value = tarnwick::strip(std::string_view(line).substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key.empty() || std::getenv(key.c_str()) != nullptr) continue;
    if (platform::set_environment(key, value, false)) set[key] = value;
  }
  return set;
}

}  // namespace tarnwick::ai
