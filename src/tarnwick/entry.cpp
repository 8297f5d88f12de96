#include "tarnwick/entry.hpp"

#include "tarnwick/common/console.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick {
int entry_main(int, char**) {
  process_console().out(std::string("Tarnwick AI v") + VERSION);
  return 0;
}
}  // namespace tarnwick
