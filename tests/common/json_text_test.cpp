#include "tarnwick/common/json_text.hpp"

#include <gtest/gtest.h>

using tarnwick::Json;

TEST(FormatReal, ShortestRoundTripWithFraction) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},          {0.85, "0.85"},     {0.8500000000000001, "0.8500000000000001"},
      {0.1 + 0.2, "0.30000000000000004"},        {123.456, "123.456"},
      {-2.0, "-2.0"},        {0.0, "0.0"},       {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},              {0.0001, "0.0001"},
      {0.00001, "1e-05"},    {12.5, "12.5"},     {1.5e-7, "1.5e-07"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(tarnwick::format_real(v), want) << v;
}

TEST(JsonText, StoreFormKeepsOrderAndNonAscii) {
  Json j = Json::object();
  j["zeta"] = "Évolution des coûts";
  j["alpha"] = true;
  j["n"] = nullptr;
  j["c"] = 0.9;
  j["i"] = 3;
  j["list"] = Json::array({1, "a\"b\\c\n"});
  EXPECT_EQ(tarnwick::json_text(j),
            "{\"zeta\": \"Évolution des coûts\", \"alpha\": true, \"n\": null, \"c\": 0.9, \"i\": 3, "
            "\"list\": [1, \"a\\\"b\\\\c\\n\"]}");
}

TEST(JsonText, EscapedFormUsesSurrogatePairs) {
  Json j = Json::object();
  j["t"] = "é\xF0\x9F\x98\x80\x01";
  EXPECT_EQ(tarnwick::json_text_escaped(j), "{\"t\": \"\\u00e9\\ud83d\\ude00\\u0001\"}");
}

TEST(JsonText, ParseErrorsAreReadable) {
  EXPECT_THROW(tarnwick::parse_json("{oops"), std::runtime_error);
  EXPECT_EQ(tarnwick::parse_json("{\"b\": 1, \"a\": 2}").begin().key(), "b");
}
