/*
 * Checks the Z85 encoder on a reference vector, on all-zero and all-0xFF four-byte groups, and on
 * empty input, which gives an empty text. It also checks that lengths not divisible by four are
 * refused.
 */
#include "support/z85.hpp"

#include <gtest/gtest.h>

namespace mirvo::z85 {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(encode(hello).value(), "HelloWorld");
}

TEST(Z85, EncodesEdgeBytes) {
  const std::uint8_t zeros[4] = {0, 0, 0, 0};
  const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(encode(zeros).value(), "00000");
  EXPECT_EQ(encode(ones).value(), "%nSc0");
  EXPECT_EQ(encode(std::span<const std::uint8_t>{}).value(), "");
}

// Three bytes cannot fill a four-byte group, so encode yields no value at all rather than a
// partial text.
TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
  const std::uint8_t three[3] = {1, 2, 3};
  EXPECT_FALSE(encode(three).has_value());
}

}  // namespace
}  // namespace mirvo::z85
