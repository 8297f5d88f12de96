#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/json_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// Nesting is limited to MAX_JSON_DEPTH levels of arrays and objects; brackets
// inside strings do not count. 100,000 levels once overflowed the stack of
// the code walking the parsed value.
TEST(JsonText, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string t;
    for (size_t i = 0; i < depth; ++i) t += open;
    t += inner;
    for (size_t i = 0; i < depth; ++i) t += close;
    return t;
  };
  const size_t limit = tarnwick::MAX_JSON_DEPTH;
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(limit, "[", "1", "]"), true},
      {nested(limit + 1, "[", "1", "]"), false},
      {nested(limit / 2, "{\"k\": [", "1", "]}"), true},
      {nested(limit / 2 + 1, "{\"k\": [", "1", "]}"), false},
      {"[\"" + std::string(100000, '[') + "\", \"\\\"[[[\"]", true},
      {"[" + nested(limit - 1, "[", "1", "]") + ", " + nested(limit - 1, "[", "1", "]") + "]", true},
      {std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(tarnwick::json_text(tarnwick::parse_json(c.text))) << c.text.substr(0, 40);
      continue;
    }
    try {
      tarnwick::parse_json(c.text);
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
    } catch (const tarnwick::JsonSyntaxError& e) {
      EXPECT_EQ(e.parser_message(), "imbrication trop profonde (plus de 256 niveaux)");
    }
  }
}

// Control characters, non-finite reals and bytes that are not UTF-8, in both
// forms. Every ill-formed sequence becomes U+FFFD, one per byte that does not
// begin a well-formed sequence, including the ones that a lax decoder would
// accept (surrogates, overlong forms, values past U+10FFFF).
TEST(JsonText, ControlCharactersNonFiniteRealsAndIllFormedUtf8) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD as itself
  struct Case {
    std::string in, store, escaped;
  };
  const Case cases[] = {
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f", "\\u0000\\u0001\\u001f\x7f"},
      {"a\xED\xA0\x80z", "a" + R + R + R + "z", "a\\ufffd\\ufffd\\ufffdz"},      // surrogate U+D800
      {"\xED\xBF\xBF", R + R + R, "\\ufffd\\ufffd\\ufffd"},                     // surrogate U+DFFF
      {"\xC0\x80", R + R, "\\ufffd\\ufffd"},                                   // overlong NUL
      {"\xE0\x80\xAF", R + R + R, "\\ufffd\\ufffd\\ufffd"},                     // overlong '/'
      {"\xF0\x80\x80\x80", R + R + R + R, "\\ufffd\\ufffd\\ufffd\\ufffd"},       // overlong, 4 bytes
      {"\xF5\x80\x80\x80", R + R + R + R, "\\ufffd\\ufffd\\ufffd\\ufffd"},       // lead byte F5
      {"\xF7\xBF\xBF\xBF", R + R + R + R, "\\ufffd\\ufffd\\ufffd\\ufffd"},       // lead byte F7
      {"\xF4\x90\x80\x80", R + R + R + R, "\\ufffd\\ufffd\\ufffd\\ufffd"},       // past U+10FFFF
      {"x\xE2\x82", "x" + R + R, "x\\ufffd\\ufffd"},                            // truncated at the end
      {"\xFF\x80" "e", R + R + "e", "\\ufffd\\ufffde"},                          // stray bytes
      // Well-formed text is kept, a real U+FFFD and the largest code point included.
      {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xC3\xA9", R + "\xF4\x8F\xBF\xBF\xC3\xA9", "\\ufffd\\udbff\\udfff\\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::json_text(Json(c.in)), "\"" + c.store + "\"") << testing::PrintToString(c.in);
    EXPECT_EQ(tarnwick::json_text_escaped(Json(c.in)), "\"" + c.escaped + "\"") << testing::PrintToString(c.in);
    // A key is written the same way as a value.
    EXPECT_EQ(tarnwick::json_text(Json{{c.in, 1}}), "{\"" + c.store + "\": 1}");
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(tarnwick::json_text(Json::array({std::nan(""), inf, -inf, -0.0})), "[NaN, Infinity, -Infinity, -0.0]");
}
