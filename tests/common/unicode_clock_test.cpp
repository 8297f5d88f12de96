#include "tarnwick/common/clock.hpp"
#include "tarnwick/common/unicode.hpp"

#include <gtest/gtest.h>

TEST(NormalizeName, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Clients Actifs", "clients_actifs"},
      {" Évolution des Coûts ", "evolution_des_couts"},
      {"Tarif-Été", "tarif-ete"},
      {"Straße", "straße"},
      {"Æther °C", "æther_°c"},
      {"   ", ""},
      {"a\tb", "a\tb"},
      {"ÅÄÖ Ordrar", "aao_ordrar"},
      {"ＦＵＬＬ", "full"},
      // Unicode spaces with a compatibility decomposition become U+0020, so an
      // underscore inside the name (no-break, em, ideographic spaces).
      {"Clients\u00A0Actifs", "clients_actifs"},
      {"Prix\u2003HT\u3000TTC", "prix_ht_ttc"},
      {"\u00A0Stock\u202F", "stock"},
      // Spaces without one stay inside the name but are trimmed at the ends,
      // information separators included (Python's notion of white space).
      {"a\u1680b", "a\u1680b"},
      {"\u1680\x1c ab\x1f\u2028", "ab"},
      {"a\x1f" "b", "a\x1f" "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tarnwick::normalize_name(in), want) << in;
  EXPECT_EQ(tarnwick::normalize_name(std::optional<std::string>{}), "");
}

TEST(LowerCase, AsciiAndUnicodeTexts) {
  // ASCII text lowers its letters only; any other text is lowered by Unicode
  // rules, ASCII letters included.
  const std::pair<const char*, const char*> cases[] = {
      {"tblClients.[Code Postal]_2 #1/1#", "tblclients.[code postal]_2 #1/1#"},
      {"", ""},
      {"\x01Z\x7f", "\x01z\x7f"},
      {"ÉCOLE Straße ÀB", "école straße àb"},
      {"ΣΟΦΙΑ Ǆ", "σοφια ǆ"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tarnwick::to_lower_utf8(in), want) << in;
}

TEST(Clock, BothForms) {
  EXPECT_EQ(tarnwick::iso_utc(1772373909), "2026-03-01T14:05:09+00:00");
  EXPECT_EQ(tarnwick::sqlite_utc(1772373909), "2026-03-01 14:05:09");
}

TEST(Decode, CodePages) {
  EXPECT_EQ(tarnwick::decode_to_utf8("\xE9t\xE9 \x80", "windows-1252"), "été €");
  EXPECT_EQ(tarnwick::decode_to_utf8(std::string_view("a\0\xE9\0", 4), "UTF-16LE"), "aé");
  EXPECT_EQ(tarnwick::decode_to_utf8("a\x81", "windows-1252"), "a\xEF\xBF\xBD");
  EXPECT_THROW(tarnwick::decode_to_utf8("a\x81", "windows-1252", true), std::runtime_error);
  EXPECT_FALSE(tarnwick::is_valid_utf8("\xE9t\xE9"));
  EXPECT_TRUE(tarnwick::is_valid_utf8("été"));
}
