/*
 * Tests make_private_directory and path_file_name. make_private_directory creates each missing
 * folder of a path with mode 0700 and sets the last folder to 0700 even when it already existed.
 * Folders that were there before, other than the last one, keep their mode, and a plain file along
 * the path makes it fail with ENOTDIR. path_file_name returns the last name after trailing slashes
 * and "." parts are dropped.
 */
#include "support/paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/os_error.hpp"
#include "unit/support/file_tree.hpp"

namespace mirvo::files {
namespace {

using fixtures::Tree;

// The mode bits of `path`, e.g. 0700.
unsigned mode_of(const std::string& path) {
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits of st_mode.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(MakePrivateDirectory, EveryFolderItMakesAndTheLastOneAreTheOwnersAloneWhateverTheUmask) {
  // The masks are 022, none and everything; 0700 under each shows the modes do not follow the
  // process umask.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0777}}) {
    Tree tree;
    ::mkdir((tree.root + "/shared").c_str(), 0755);
    ::chmod((tree.root + "/shared").c_str(), 0755);
    ::mkdir((tree.root + "/shared/kept").c_str(), 0755);
    ::chmod((tree.root + "/shared/kept").c_str(), 0755);
    // The old mask is restored before any ASSERT can return early, so a failure cannot leave the
    // process with a changed umask.
    mode_t before = ::umask(mask);
    auto made = make_private_directory(tree.root + "/shared/a/b/app");
    auto existing = make_private_directory(tree.root + "/shared/kept");
    ::umask(before);
    ASSERT_TRUE(made.has_value()) << os_error_text(made.error());
    ASSERT_TRUE(existing.has_value()) << os_error_text(existing.error());
    SCOPED_TRACE(mask);
    // A folder that was there before is left as it was.
    EXPECT_EQ(mode_of(tree.root + "/shared"), 0755u);
    EXPECT_EQ(mode_of(tree.root + "/shared/a"), 0700u);
    EXPECT_EQ(mode_of(tree.root + "/shared/a/b"), 0700u);
    EXPECT_EQ(mode_of(tree.root + "/shared/a/b/app"), 0700u);
    // The folder asked for is made private also when it was there.
    EXPECT_EQ(mode_of(tree.root + "/shared/kept"), 0700u);
  }
}

TEST(MakePrivateDirectory, FailsWhereAFileStandsInTheWay) {
  Tree tree;
  tree.file("plain", "x");
  auto made = make_private_directory(tree.root + "/plain/app");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), ENOTDIR);
  // Naming the plain file itself also fails; here the errno is not checked.
  EXPECT_FALSE(make_private_directory(tree.root + "/plain").has_value());
}

TEST(PathFileName, OnlyTheSlashSeparates) {
  // Only "/" separates names. A backslash is an ordinary byte, so "a\.." is one name, while
  // "/a/..", "/" and "" have no name at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/IMG_1.CR2", "IMG_1.CR2"},   {"IMG_4001\\back.CR2", "IMG_4001\\back.CR2"},
      {"/a/b/", "b"},                  {"/a/b/./.", "b"},
      {"/a/..", std::nullopt},         {"a\\..", "a\\.."},
      {"/", std::nullopt},             {"", std::nullopt},
      {"name", "name"},
  };
  for (const auto& [path, name] : cases) {
    auto got = path_file_name(path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, name) << path;
  }
}

}  // namespace
}  // namespace mirvo::files
