#include "tarnwick/parsing/access/backend.hpp"

namespace tarnwick::access {

// Without Microsoft Access, the databases are read from their files.
std::string default_backend_name() { return "file"; }

void link_backends() {
  link_file_backend();
  link_scripted_backend();
}

}  // namespace tarnwick::access
