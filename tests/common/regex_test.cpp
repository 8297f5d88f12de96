#include "tarnwick/common/regex.hpp"

#include <gtest/gtest.h>

using tarnwick::Regex;

TEST(Regex, UnicodeWordClassesAndCaseless) {
  Regex re(R"(\bFROM\s+(?<table>\w+))", Regex::CASELESS);
  auto m = re.search("select * from Clients_Été where 1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str("table"), "Clients_Été");
  EXPECT_EQ(m->str(1), "Clients_Été");
  EXPECT_EQ(tarnwick::char_offset("select * from Clients_Été", m->begin(1)), 14u);
}

TEST(Regex, FindAllReplaceAndFlags) {
  Regex ws(R"(\s+)");
  EXPECT_EQ(ws.replace_all("a \t b\n\nc", " "), "a b c");
  auto parts = Regex(",").split("a,b,,c");
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_FALSE(Regex("a.b").test("a\nb"));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).test("a\nb"));
  EXPECT_EQ(Regex("^x", Regex::MULTILINE).find_all("x\nx\ny").size(), 2u);
  EXPECT_EQ(Regex("").find_all("éa").size(), 3u);  // empty matches step by character
  auto lazy = Regex("<(.+?)>").search("<a><b>");
  ASSERT_TRUE(lazy);
  EXPECT_EQ(lazy->str(1), "a");
}

TEST(Regex, BadPatternAndUnsetGroup) {
  EXPECT_THROW(Regex("(unclosed"), std::runtime_error);
  auto m = Regex("(a)|(b)").search("b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->group(1));
  EXPECT_EQ(m->str(2), "b");
}
