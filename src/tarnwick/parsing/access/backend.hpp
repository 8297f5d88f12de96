#pragma once
// Access automation backends and their registry.
//
// A backend launches private Access processes. Backends register themselves
// by name at static-initialisation time, in their own source file:
//   static const tarnwick::access::BackendRegistration reg("file", &make_file_backend);
// The setting TARNWICK_ACCESS_BACKEND chooses one: "file", "com" (Windows
// builds; "com:<ProgID>" names another automation class than
// Access.Application), or "scripted:<folder>"; the text after the first ':'
// is handed to the factory as its argument.
#include <functional>
#include <memory>
#include <string>

#include "tarnwick/parsing/access/automation.hpp"

namespace tarnwick::access {

// What a launch is for: the database the caller is about to open. A real
// Access process does not need it; the scripted backend uses it to find the
// database's script (launch failures are scripted per database).
struct LaunchContext {
  std::string db_path;
};

class AccessBackend {
 public:
  virtual ~AccessBackend() = default;
  // Starts a new, private Access process (never attaches to a running one).
  // Throws when Access cannot be launched; the text is the user's message.
  virtual std::shared_ptr<Application> launch(const LaunchContext& context) = 0;
};

// Builds a backend from the setting's argument ("" when none). May throw
// std::runtime_error with a French message (bad argument).
using BackendFactory = std::function<std::unique_ptr<AccessBackend>(const std::string& argument)>;

struct BackendRegistration {
  BackendRegistration(const std::string& name, BackendFactory factory);
};

// The factory registered under `name`, or nullptr.
const BackendFactory* find_backend(const std::string& name);

// The setting's value: TARNWICK_ACCESS_BACKEND, or the platform default
// when unset or empty: "com" on Windows when Access.Application is
// registered, "file" otherwise.
std::string backend_setting();
std::string default_backend_name();  // per platform

// Makes the linker keep every backend of this platform, registrations
// included, in a program that links the library member by member (the
// extraction child): each backend's file defines its link_*_backend, and
// make_backend calls this per-platform function.
void link_backends();
void link_file_backend();
void link_scripted_backend();
void link_com_backend();  // Windows only

// The database password the user gave (TARNWICK_ACCESS_PASSWORD), in UTF-8,
// "" when none. Handed to Access (or checked and used by the file reader)
// when a database is opened; never printed, logged or stored in the project
// file.
std::string password_setting();

// The backend the setting names. Throws std::runtime_error with a French
// message when the name is unknown, not registered in this build ("file"
// before its reader exists) or unavailable on this platform ("com" off
// Windows). The extraction records such a failure as a launch failure.
std::unique_ptr<AccessBackend> make_backend(const std::string& setting);
inline std::unique_ptr<AccessBackend> make_backend() { return make_backend(backend_setting()); }

}  // namespace tarnwick::access
