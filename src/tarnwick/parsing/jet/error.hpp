#pragma once
// The one error type of the Access file reader. `kind` says what went wrong
// so that callers can map it to their own error kinds; the text is French,
// for users.
#include <stdexcept>
#include <string>

namespace tarnwick::jet {

enum class ErrorKind {
  io,           // the file cannot be opened or read
  not_access,   // not an Access database (or a version this reader does not know)
  damaged,      // a structure points outside the file or contradicts itself
  not_found,    // no such table
  password,     // the database password or Office encryption refuses the password given (or none)
};

class JetError : public std::runtime_error {
 public:
  JetError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

[[noreturn]] inline void damaged(const std::string& what) { throw JetError(ErrorKind::damaged, what); }

}  // namespace tarnwick::jet
