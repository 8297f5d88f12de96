#pragma once
// What the first page of a file says before any reader touches it: whether it
// is an Access database at all, and whether Access would ask for a password
// (a Jet database password, or an Office-encrypted .accdb).
#include <string>
#include <string_view>

namespace tarnwick::mdb {

enum class HeaderStatus {
  ok,                // a Jet 3 / Jet 4 / ACE database that opens without a password
  missing,           // no such file, or it cannot be read
  not_access,        // not an Access database (or too short to be one)
  database_password, // a database password is set (Jet 3 / Jet 4)
  office_encrypted,  // encrypted with a password (ACE, Office encryption header)
  workgroup,         // a workgroup information file (.mdw, "Jet System DB"): users and groups, no application
};

struct HeaderCheck {
  HeaderStatus status = HeaderStatus::ok;
  int jet_version = 0;  // header byte 0x14: 0 Jet 3, 1 Jet 4, 2+ ACE
  // For anything but ok: the error text an open gives. The two password
  // cases contain the word "password"; the password itself never appears.
  std::string message;
  // ok because the password given opened a protected file.
  bool password_accepted = false;
};

// `password` (UTF-8, the one the user gave, "" for none) turns a protected
// file whose password it is into ok, password_accepted; a wrong one leaves
// the refusal as it is.
HeaderCheck check_header(const std::string& path, std::string_view password = {});

// The same checks over the bytes of the first page (at least 0x300 bytes are
// looked at, the whole page for an encrypted file; a shorter buffer is
// "not_access").
HeaderCheck check_header_bytes(const std::string& page, const std::string& path_for_messages,
                               std::string_view password = {});

}  // namespace tarnwick::mdb
