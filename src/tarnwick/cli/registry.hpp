#pragma once
// The command table's handlers. Each command file registers its handler at
// static-initialisation time:
//   static const tarnwick::cli::Registration reg("scan", &scan_main);
// A word of the command table without a registered handler takes the
// dispatcher's load-failure path.
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::cli {

using Args = std::vector<std::string>;
using Handler = std::function<int(const Args&)>;

struct Registration {
  Registration(const std::string& word, Handler handler);
};

// The handler registered for a word, or nullptr.
const Handler* find_handler(const std::string& word);

}  // namespace tarnwick::cli
