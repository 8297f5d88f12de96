// The extraction child on its own: the reader and the extraction code only,
// so that starting one per database costs little. The program runs it from
// beside itself with the same words as its own hidden extraction word
// (parsing/extract_child); it serves nothing else.
#include <cstdio>
#include <string>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/extract_child.hpp"

int main(int argc, char** argv) {
  tarnwick::platform::prepare_process();
  const std::vector<std::string> args = tarnwick::platform::utf8_arguments(argc, argv);
  if (args.size() < 2 || args[1] != tarnwick::EXTRACT_CHILD_WORD) {
    std::fprintf(stderr, "Processus d'extraction de tarnwick : lance par le programme, pas a la main.\n");
    return 2;
  }
  return tarnwick::extract_child_main(std::vector<std::string>(args.begin() + 2, args.end()));
}
