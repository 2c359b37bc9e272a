/*
 * Checks, against fixed strings, the form encoder's escaping of single components, how it
 * serializes pairs, and how its parser splits and decodes input.
 */
#include "support/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace mirvo::form {
namespace {

TEST(FormUrlencoded, EncodesEveryByteOutsideTheKeptSet) {
  // Only ASCII letters, digits and *-._ stay as they are.
  EXPECT_EQ(encode_component("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(encode_component("a b"), "a+b");
  EXPECT_EQ(encode_component("http://127.0.0.1:5/x"), "http%3A%2F%2F127.0.0.1%3A5%2Fx");
  EXPECT_EQ(encode_component("~!'()+&=%"), "%7E%21%27%28%29%2B%26%3D%25");
  // Each UTF-8 byte is escaped on its own with uppercase hex, so this two-byte letter becomes two
  // escapes.
  EXPECT_EQ(encode_component("ş"), "%C5%9F");
  EXPECT_EQ(encode_component(std::string("\0\xff", 2)), "%00%FF");
}

TEST(FormUrlencoded, SerializesPairsInOrder) {
  EXPECT_EQ(serialize({{"b", "2"}, {"a", "x y"}, {"", ""}}), "b=2&a=x+y&=");
  EXPECT_EQ(serialize({}), "");
}

TEST(FormUrlencoded, ParsesLikeTheUrlStandard) {
  struct Case {
    std::string input;
    std::vector<Pair> pairs;
  };
  // Empty pieces are dropped, a value runs from the first '=', bad escapes are left as they are,
  // and bytes that are not valid UTF-8 decode to U+FFFD (EF BF BD).
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"a=&=b", {{"a", ""}, {"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"k=a+b%20c%2B", {{"k", "a b c+"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%C5%9F", {{"k", "ş"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.input), c.pairs) << c.input;
}

}  // namespace
}  // namespace mirvo::form
