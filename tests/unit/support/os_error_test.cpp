/*
 * Checks that os_error_text joins the system's message for an errno value with that number.
 */
#include "support/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace mirvo::files {
namespace {

TEST(OsErrorText, IsTheSystemsMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mirvo::files
