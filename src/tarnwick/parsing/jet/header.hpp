#pragma once
// Page 0 of an Access file: engine version, page size, the RC4-masked area
// (code page, sort order, page encryption key, database password) and the
// Office encryption header of protected .accdb files.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::jet {

enum class Version : int {
  jet3 = 0,     // Access 97
  jet4 = 1,     // Access 2000-2003
  ace12 = 2,    // Access 2007
  ace14 = 3,    // Access 2010
  ace15 = 4,    // Access 2013
  ace16 = 5,    // Access 2016
  ace17 = 6,    // Access 2019 and later
};

struct Header {
  Version version = Version::jet4;
  size_t page_size = 4096;
  uint16_t code_page = 0;   // Jet 3 text encoding (Windows code page)
  uint16_t sort_order = 0;  // collation (language id)
  uint32_t page_key = 0;    // non-zero: every page but 0 is RC4-masked with it
  bool database_password = false;
  bool office_encrypted = false;
  bool workgroup = false;  // "Jet System DB": a workgroup information file (.mdw), not a database

  bool jet3() const { return version == Version::jet3; }
};

// RC4 over `data` in place.
void rc4(const unsigned char* key, size_t key_len, unsigned char* data, size_t len);

// Parses the first bytes of the file (at least 0x300 are looked at). Throws
// JetError (not_access) when they are not an Access header.
Header parse_header(std::string_view page0);

// True when `password` (UTF-8) is the Jet 3 / Jet 4 database password the
// header keeps (case counts); an empty password matches a file without one.
// Throws JetError as parse_header.
bool database_password_matches(std::string_view page0, std::string_view password);

}  // namespace tarnwick::jet
