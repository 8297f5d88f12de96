#include "tarnwick/entry.hpp"

int main(int argc, char** argv) { return tarnwick::entry_main(argc, argv); }
