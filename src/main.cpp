#include <string>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/entry.hpp"

int main(int argc, char** argv) {
  // UTF-8 words on every system (Windows hands over UTF-16).
  std::vector<std::string> args = tarnwick::platform::utf8_arguments(argc, argv);
  std::vector<char*> words;
  for (std::string& a : args) words.push_back(a.data());
  words.push_back(nullptr);
  return tarnwick::entry_main(static_cast<int>(args.size()), words.data());
}
