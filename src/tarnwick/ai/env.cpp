#include "tarnwick/ai/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::ai {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_DOTENV_BYTES = 1 << 20;
constexpr int MAX_SEARCH_FOLDERS = 6;

bool taken_key(const std::string& key) {
  return std::any_of(DOTENV_KEYS.begin(), DOTENV_KEYS.end(), [&](const char* k) { return key == k; });
}

void take_settings(const std::string& text_in, DotEnv& loaded) {
  std::string text = text_in;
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
    if (key.empty()) continue;
    if (!taken_key(key)) {
      if (std::find(loaded.ignored_keys.begin(), loaded.ignored_keys.end(), key) == loaded.ignored_keys.end())
        loaded.ignored_keys.push_back(key);
      continue;
    }
    if (std::getenv(key.c_str()) != nullptr) continue;
    if (platform::set_environment(key, value, false)) loaded.set[key] = value;
  }
}

// Without a trailing separator, so that "/home/u/" and "/home/u" meet.
fs::path plain(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

}  // namespace

std::vector<fs::path> dotenv_search_folders(const fs::path& start, const fs::path& home) {
  std::vector<fs::path> folders;
  const fs::path home_dir = home.empty() ? fs::path() : plain(home);
  fs::path dir = plain(start);
  for (int level = 0; level < MAX_SEARCH_FOLDERS; ++level) {
    folders.push_back(dir);
    if (!home_dir.empty() && dir == home_dir) break;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return folders;
}

DotEnv load_dotenv(const std::optional<fs::path>& path) {
  DotEnv loaded;
  std::vector<fs::path> candidates;
  if (path) {
    candidates.push_back(*path);
  } else {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return loaded;
    // The current folder has its links resolved: so has the home folder.
    const fs::path given_home = platform::home_folder();
    std::error_code home_ec;
    fs::path home = given_home.empty() ? given_home : fs::weakly_canonical(given_home, home_ec);
    if (home_ec) home = given_home;
    for (const auto& dir : dotenv_search_folders(cwd, home))
      candidates.push_back(dir / ".env");
  }
  for (const auto& file : candidates) {
    platform::SettingsFile read;
    try {
      read = platform::read_settings_file(file, MAX_DOTENV_BYTES);
    } catch (const std::exception& e) {
      // Found by the search, a file this user cannot read is passed over
      // like any other refused one (another user may have put it there).
      if (path) throw std::runtime_error("Fichier .env illisible : " + platform::utf8_path(file) + " (" + e.what() + ")");
      read.state = platform::SettingsFile::State::refused;
      read.why = std::string("illisible : ") + e.what();
    }
    if (read.state == platform::SettingsFile::State::missing) continue;
    if (read.state == platform::SettingsFile::State::refused) {
      if (path) throw std::runtime_error("Fichier .env refuse : " + platform::utf8_path(file) + " (" + read.why + ")");
      loaded.refused.push_back(platform::utf8_path(file) + " (" + read.why + ")");
      continue;
    }
    if (!is_valid_utf8(read.text)) throw std::runtime_error("Fichier .env non UTF-8 : " + platform::utf8_path(file));
    loaded.file = file;
    take_settings(read.text, loaded);
    break;
  }
  return loaded;
}

void report_dotenv(const DotEnv& loaded, const std::string& tag, bool quiet, Console& console) {
  for (const auto& r : loaded.refused)
    console.err(tag + " .env ignore : " + printable(r));
  if (!loaded.file || quiet) return;
  if (!loaded.ignored_keys.empty()) {
    std::string keys;
    for (const auto& k : loaded.ignored_keys) keys += (keys.empty() ? "" : ", ") + printable(k);
    console.out(tag + " .env : variables ignorees (seules OPENAI_API_KEY, OPENAI_MODEL et OPENAI_BASE_URL sont lues) : " +
                keys);
  }
  console.out(tag + " .env charge : " + printable(platform::utf8_path(*loaded.file)) + " (" + std::to_string(loaded.set.size()) +
                " variables)");
}

}  // namespace tarnwick::ai
