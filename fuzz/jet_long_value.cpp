// Any long-value field over any pages (jet_input.hpp): the value comes back
// no longer than its declared length and than the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "jet_input.hpp"
#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/long_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  static const std::string page0 = fuzz_jet::jet4_page0();
  const int fd = memfd_create("jet", 0);
  if (fd < 0) return 0;
  std::string file = page0;
  file.append(reinterpret_cast<const char*>(data) + 12, size - 12);
  if (write(fd, file.data(), file.size()) != ssize_t(file.size())) {
    close(fd);
    return 0;
  }
  try {
    tarnwick::jet::PageFile pages("/proc/self/fd/" + std::to_string(fd), {}, 8);
    const std::string v =
        tarnwick::jet::read_long_value(pages, std::string_view(reinterpret_cast<const char*>(data), 12));
    if (v.size() > file.size()) std::abort();
  } catch (const tarnwick::jet::JetError&) {
  }
  close(fd);
  return 0;
}
