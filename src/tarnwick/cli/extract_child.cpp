// The hidden word that starts the extraction child (parsing/extract_child).
#include "tarnwick/cli/registry.hpp"
#include "tarnwick/parsing/extract_child.hpp"

namespace tarnwick::cli {

static const Registration reg(EXTRACT_CHILD_WORD, &extract_child_main);

}  // namespace tarnwick::cli
