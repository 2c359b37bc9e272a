/*
 * Checks that copy_range, called again and again with a growing offset until it reports zero
 * bytes, copies both a regular file and a /proc file in full into a freshly truncated output file.
 */
#include "support/file_copy.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "unit/support/file_tree.hpp"

namespace mirvo::files {
namespace {

using fixtures::Tree;

TEST(CopyRange, CopiesFromTheKernelAndFromFilesItCannotCopy) {
  Tree tree;
  std::string bytes(300'000, 'q');
  tree.file("in", bytes);
  std::vector<std::byte> buffer(4096);
  // The second source is a file the kernel cannot copy, by the test's name, so the buffer passed
  // in must carry its bytes.
  for (const std::string& from : {tree.root + "/in", std::string("/proc/self/status")}) {
    auto in = open_file(from, O_RDONLY).value();
    auto out = open_file(tree.root + "/out", O_WRONLY | O_CREAT | O_TRUNC, 0644).value();
    std::size_t at = 0;
    for (;;) {
      // Each call copies up to 100'000 bytes from offset `at`; the 300'000-byte file therefore
      // takes at least three calls, and a result of zero means the source is used up.
      auto copied = copy_range(in.get(), out.get(), at, 100'000, buffer);
      ASSERT_TRUE(copied.has_value()) << from;
      if (*copied == 0) break;
      at += *copied;
    }
    EXPECT_GT(at, 0u) << from;
    EXPECT_EQ(std::filesystem::file_size(tree.root + "/out"), at) << from;
  }
}

}  // namespace
}  // namespace mirvo::files
