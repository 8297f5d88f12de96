#include "tarnwick/common/text.hpp"

#include <gtest/gtest.h>

// What may reach a terminal from a name or a service's reply.
TEST(Printable, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Factures 2024 \xc3\xa9t\xc3\xa9\t(ok)", "Factures 2024 \xc3\xa9t\xc3\xa9\t(ok)"},
      {"\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "csi\\u009b31m \\u0085 \xc2\xa0"},  // C1 escaped, NBSP kept
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tarnwick::printable(in), out) << in;
  EXPECT_EQ(tarnwick::printable("a\n---\r\x1b[2Jb", true), "a\n---\\r\\x1b[2Jb");
}
