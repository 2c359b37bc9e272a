#include "support/fd.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "unit/support/file_tree.hpp"

namespace mirvo::files {
namespace {

using fixtures::Tree;

// Bigger than one read, and empty; an open's and a read's errors.
TEST(ReadWholeFile, ReadsToTheEndOrGivesTheSystemsError) {
  Tree tree;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  tree.file("big", bytes);
  tree.file("empty");
  EXPECT_EQ(read_whole_file(tree.root + "/big"), bytes);
  EXPECT_EQ(read_whole_file(tree.root + "/empty"), "");
  EXPECT_EQ(read_whole_file(tree.root + "/none").error(), ENOENT);
  EXPECT_EQ(read_whole_file(tree.root).error(), EISDIR);
}

}  // namespace
}  // namespace mirvo::files
