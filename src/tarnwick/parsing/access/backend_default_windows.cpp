#include <windows.h>

#include "tarnwick/parsing/access/backend.hpp"

namespace tarnwick::access {

// Access itself when it is installed (its automation class is registered),
// the databases' files otherwise.
std::string default_backend_name() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Access.Application\\CLSID", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "file";
  RegCloseKey(key);
  return "com";
}

void link_backends() {
  link_file_backend();
  link_scripted_backend();
  link_com_backend();
}

}  // namespace tarnwick::access
