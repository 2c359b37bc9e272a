#include "support/fd.hpp"

#include <fcntl.h>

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

TEST(Fd, ClosesWhatItHoldsWhenItGoesOrIsReplaced) {
  Tree tree;
  tree.file("a");
  int raw = -1;
  {
    auto fd = open_file(tree.root + "/a", O_RDONLY).value();
    raw = fd.get();
    ASSERT_GE(::fcntl(raw, F_GETFD), 0);
    Fd moved = std::move(fd);
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  auto held = open_file(tree.root + "/a", O_RDONLY).value();
  raw = held.get();
  held = Fd();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace mirvo::files
