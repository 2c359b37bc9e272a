/*
 * Tests rename_no_replace, which moves a name only while the target name is free, and
 * move_open_file_no_replace, which moves a name only while it still refers to the given open file.
 * A refused move leaves both names and their contents as they were. EEXIST reports a taken target,
 * and ENOENT a source name that now refers to another file. names_file and unlink_if_names_file
 * compare a name with an open descriptor.
 */
#include "support/rename_no_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fd.hpp"
#include "unit/support/file_tree.hpp"

namespace mirvo::files {
namespace {

using fixtures::content_of;
using fixtures::Tree;

TEST(RenameNoReplace, NeverReplacesAnExistingName) {
  Tree tree;
  tree.file("from", "new");
  tree.file("to", "old");
  auto refused = rename_no_replace(tree.root + "/from", tree.root + "/to");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_TRUE(std::filesystem::exists(tree.root + "/from"));
  std::ifstream kept(tree.root + "/to");
  std::string text;
  // One word is enough to read, because each file holds a single word.
  kept >> text;
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(rename_no_replace(tree.root + "/from", tree.root + "/fresh").has_value());
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/from"));
}

TEST(MoveOpenFileNoReplace, MovesOnlyTheOpenFileAndNeverReplaces) {
  Tree tree;
  tree.file("from", "mine");
  auto mine = open_file(tree.root + "/from", O_RDONLY).value();
  tree.file("to", "old");
  auto refused = move_open_file_no_replace(mine.get(), tree.root + "/from", tree.root + "/to");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(content_of(tree.root + "/to"), "old");
  // After the refusal the source name still refers to the open file.
  EXPECT_TRUE(names_file(tree.root + "/from", mine.get()));

  // Another writer removed the name and made its own file under it.
  ::unlink((tree.root + "/from").c_str());
  // The name now refers to a new file, so the descriptor opened earlier no longer matches it.
  tree.file("from", "theirs");
  EXPECT_FALSE(names_file(tree.root + "/from", mine.get()));
  auto lost = move_open_file_no_replace(mine.get(), tree.root + "/from", tree.root + "/fresh");
  ASSERT_FALSE(lost.has_value());
  // The failure is ENOENT, not EEXIST, because the file behind the descriptor no longer has the
  // source name; no target is made.
  EXPECT_EQ(lost.error(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/fresh"));
  EXPECT_EQ(content_of(tree.root + "/from"), "theirs");
  unlink_if_names_file(tree.root + "/from", mine.get());  // not ours: stays
  EXPECT_EQ(content_of(tree.root + "/from"), "theirs");

  // A descriptor opened on the current file matches the name, so the same move now succeeds.
  auto theirs = open_file(tree.root + "/from", O_RDONLY).value();
  ASSERT_TRUE(move_open_file_no_replace(theirs.get(), tree.root + "/from", tree.root + "/fresh").has_value());
  EXPECT_EQ(content_of(tree.root + "/fresh"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/from"));
}

}  // namespace
}  // namespace mirvo::files
