#include "tarnwick/parsing/access/backend.hpp"

namespace tarnwick::access {

// Without Microsoft Access, the databases are read from their files.
std::string default_backend_name() { return "file"; }

}  // namespace tarnwick::access
