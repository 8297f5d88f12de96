#include "tarnwick/parsing/access/backend.hpp"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "tarnwick/common/platform.hpp"

namespace tarnwick::access {
namespace {

std::map<std::string, BackendFactory>& table() {
  static std::map<std::string, BackendFactory> t;
  return t;
}

}  // namespace

BackendRegistration::BackendRegistration(const std::string& name, BackendFactory factory) {
  table()[name] = std::move(factory);
}

const BackendFactory* find_backend(const std::string& name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : &it->second;
}

std::string backend_setting() {
  const char* value = std::getenv("TARNWICK_ACCESS_BACKEND");
  if (value && *value) return value;
  return default_backend_name();
}

std::string password_setting() { return platform::environment("TARNWICK_ACCESS_PASSWORD").value_or(""); }

std::unique_ptr<AccessBackend> make_backend(const std::string& setting) {
  link_backends();
  const auto colon = setting.find(':');
  const std::string name = setting.substr(0, colon);
  const std::string argument = colon == std::string::npos ? std::string() : setting.substr(colon + 1);
  if (const BackendFactory* factory = find_backend(name)) return (*factory)(argument);
  if (name == "file")
    throw std::runtime_error(
        "Le backend d'automatisation Access 'file' (lecture directe des fichiers .mdb/.accdb) "
        "n'est pas disponible dans cette version");
#ifndef _WIN32
  if (name == "com")
    throw std::runtime_error(
        "Le backend d'automatisation Access 'com' n'est disponible que sous Windows, avec Microsoft Access "
        "installe ; utilisez TARNWICK_ACCESS_BACKEND=file");
#endif
  throw std::runtime_error("Backend d'automatisation Access inconnu : '" + setting +
                           "' (TARNWICK_ACCESS_BACKEND accepte file, com ou scripted:<dossier>)");
}

}  // namespace tarnwick::access
