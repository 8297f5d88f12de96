// Any byte string as the first page of a file: the header check always
// answers, and a refusal names the password without quoting it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/parsing/mdb/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const auto check = tarnwick::mdb::check_header_bytes(page, "fuzz.mdb");
  using tarnwick::mdb::HeaderStatus;
  if ((check.status == HeaderStatus::ok) != check.message.empty()) std::abort();
  const bool refused = check.status == HeaderStatus::database_password || check.status == HeaderStatus::office_encrypted;
  if (refused && check.message.find("password") == std::string::npos) std::abort();
  return 0;
}
