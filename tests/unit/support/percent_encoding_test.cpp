#include "support/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace mirvo::support {
namespace {

TEST(PercentEncoding, SegmentTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"1AbC-9_x.y~z", "1AbC-9_x.y~z"},
      {"", ""},
      {" a b ", "%20a%20b%20"},
      {"a/b", "a%2Fb"},
      {"?#%&=+", "%3F%23%25%26%3D%2B"},
      {"..", ".."},
      {"ş", "%C5%9F"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_path_segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mirvo::support
