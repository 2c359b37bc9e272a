/*
 * Exercises the folder walk, the no-replace renames, private-folder creation, path name splitting,
 * copy_range and os_error_text against real files. Each test builds its own Tree under /tmp, which
 * is removed when the test's scope ends. walk_files is handed start_thread, so its helpers run on
 * runtime::ThreadStarter threads. The descriptor-bound walk is counted inside a death-test child,
 * so descriptors that other tests' threads open cannot skew the numbers.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>

#include "runtime/thread_starter.hpp"

namespace mirvo::files {
namespace {

// The walk's helpers, as the scan starts them.
void start_thread(std::move_only_function<void()> work) {
  // ThreadStarter passes a Placement that the walk's work does not use; the lambda is mutable
  // because calling a non-const move_only_function needs a non-const object.
  runtime::ThreadStarter().start([work = std::move(work)](runtime::Placement) mutable { work(); });
}

// Its folder comes from mkdtemp and is removed recursively when the Tree is destroyed.
struct Tree {
  Tree() {
    std::string pattern = "/tmp/mirvo-files-XXXXXX";
    root = ::mkdtemp(pattern.data());
  }
  ~Tree() { std::filesystem::remove_all(root); }
  void file(const std::string& relative, const std::string& bytes = "") {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + relative).parent_path());
    std::ofstream(root + "/" + relative) << bytes;
  }
  std::string root;
};

// The count includes "." and "..", plus the descriptor that opendir itself holds; only differences
// between two counts are used, so these cancel out.
int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// Walks a deep and wide tree and returns 0 when no more than two descriptors
// per thread were open at any time (its one listing and the /proc listing of
// the counting) and all were closed afterwards.
int walk_within_descriptor_bound() {
  Tree tree;
  std::string path;
  // Twelve nested levels l0/l1/…/l11, each holding six side folders with one f.txt, give 72 files
  // in all.
  for (int level = 0; level < 12; ++level) {
    path += "/l" + std::to_string(level);
    for (int side = 0; side < 6; ++side) tree.file(path + "/s" + std::to_string(side) + "/f.txt");
  }
  // One thread first, then eight, each with a fresh baseline count.
  for (unsigned threads : {1u, 8u}) {
    int before = open_descriptors();
    std::atomic<int> most{0};
    std::mutex seen_mutex;
    std::set<std::string> seen;
    walk_files(tree.root, threads, [&](unsigned, const WalkedFile& file) {
      // The callback may run on any walking thread, so the rise is measured against the count
      // taken before the walk.
      int now = open_descriptors() - before;
      int old = most.load();
      // This raises `most` only when `now` is larger; a failed compare_exchange_weak reloads
      // `old`, and the loop ends once `now` no longer exceeds it.
      while (now > old && !most.compare_exchange_weak(old, now)) {}
      std::lock_guard lock(seen_mutex);
      // The set is guarded because the callback runs on several threads at once; its size counts
      // distinct paths.
      seen.insert(join_path(file.folder, file.name));
    }, start_thread);
    // The bound is two per thread: 2 for one thread and 16 for eight. The final count must match
    // the baseline, which shows that every listing was closed.
    if (seen.size() != 72u || most.load() > static_cast<int>(2 * threads) || open_descriptors() != before) {
      std::fprintf(stderr, "threads %u: %zu files, at most %d open, %d left\n", threads, seen.size(), most.load(),
                   open_descriptors() - before);
      return 1;
    }
  }
  return 0;
}

TEST(WalkFiles, HoldsAtMostOneListingPerThreadOpen) {
  // Counted in a fresh process: threads that other tests leave behind may
  // open descriptors at any moment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style runs the test in a freshly started child, and std::exit passes
  // walk_within_descriptor_bound's result out as the exit code that must be 0.
  EXPECT_EXIT(std::exit(walk_within_descriptor_bound()), testing::ExitedWithCode(0), "");
}

TEST(WalkFiles, SkipsLinksBelowTheRootAndFollowsTheRoot) {
  Tree tree;
  tree.file("real/a.txt");
  tree.file("real/sub/b.txt");
  // A link from deep inside back to "real" would make the walk endless if it were followed.
  std::filesystem::create_directory_symlink(tree.root + "/real", tree.root + "/real/sub/loop");
  std::filesystem::create_symlink(tree.root + "/real/a.txt", tree.root + "/real/link.txt");
  // The root given to the walk is itself a link; it is followed, and the reported paths keep the
  // link's name rather than "real".
  std::filesystem::create_directory_symlink(tree.root + "/real", tree.root + "/root-link");
  std::mutex m;
  std::vector<std::string> seen;
  walk_files(tree.root + "/root-link", 3, [&](unsigned, const WalkedFile& file) {
    std::lock_guard lock(m);
    seen.push_back(join_path(file.folder, file.name));
  }, start_thread);
  // Threads report in any order, so the paths are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{tree.root + "/root-link/a.txt", tree.root + "/root-link/sub/b.txt"}));
}

TEST(RenameNoReplace, NeverReplacesAnExistingName) {
  Tree tree;
  tree.file("from", "new");
  tree.file("to", "old");
  // Both names exist, so the rename is refused with EEXIST, and both files stay as they were.
  auto refused = rename_no_replace(tree.root + "/from", tree.root + "/to");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_TRUE(std::filesystem::exists(tree.root + "/from"));
  std::ifstream kept(tree.root + "/to");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "old");
  // A name that is still free is taken, and the old name disappears.
  EXPECT_TRUE(rename_no_replace(tree.root + "/from", tree.root + "/fresh").has_value());
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/from"));
}

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveOpenFileNoReplace, MovesOnlyTheOpenFileAndNeverReplaces) {
  Tree tree;
  tree.file("from", "mine");
  auto mine = open_file(tree.root + "/from", O_RDONLY).value();
  tree.file("to", "old");
  // The target name is taken, so the move is refused and the open file keeps its name.
  auto refused = move_open_file_no_replace(mine.get(), tree.root + "/from", tree.root + "/to");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(content_of(tree.root + "/to"), "old");
  EXPECT_TRUE(names_file(tree.root + "/from", mine.get()));

  // Another writer removed the name and made its own file under it.
  ::unlink((tree.root + "/from").c_str());
  tree.file("from", "theirs");
  EXPECT_FALSE(names_file(tree.root + "/from", mine.get()));
  // The name no longer refers to the file `mine` holds open, so the move fails with ENOENT and
  // moves nothing.
  auto lost = move_open_file_no_replace(mine.get(), tree.root + "/from", tree.root + "/fresh");
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/fresh"));
  EXPECT_EQ(content_of(tree.root + "/from"), "theirs");
  // The name refers to another file, so nothing is unlinked.
  unlink_if_names_file(tree.root + "/from", mine.get());  // not ours: stays
  EXPECT_EQ(content_of(tree.root + "/from"), "theirs");

  // Opened through the current name, the move matches and succeeds.
  auto theirs = open_file(tree.root + "/from", O_RDONLY).value();
  ASSERT_TRUE(move_open_file_no_replace(theirs.get(), tree.root + "/from", tree.root + "/fresh").has_value());
  EXPECT_EQ(content_of(tree.root + "/fresh"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(tree.root + "/from"));
}

// The mode bits of `path`, e.g. 0700.
unsigned mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky, and
  // drops the file-type bits.
  return status.st_mode & 07777;
}

TEST(MakePrivateDirectory, EveryFolderItMakesAndTheLastOneAreTheOwnersAloneWhateverTheUmask) {
  // Under 022, 0 and 0777 alike, the folders made must end up 0700. Without an explicit mode,
  // umask 0 would leave other users' bits set and 0777 would strip the owner's bits.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0777}}) {
    Tree tree;
    ::mkdir((tree.root + "/shared").c_str(), 0755);
    ::chmod((tree.root + "/shared").c_str(), 0755);
    ::mkdir((tree.root + "/shared/kept").c_str(), 0755);
    ::chmod((tree.root + "/shared/kept").c_str(), 0755);
    // The umask applies to the whole process, so it is set only around the two calls and restored
    // right after them.
    mode_t before = ::umask(mask);
    auto made = make_private_directory(tree.root + "/shared/a/b/app");
    // "kept" already exists with mode 0755 and is still expected to come out as 0700.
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
  // "plain" is a file, so no folder can be made beneath it.
  auto made = make_private_directory(tree.root + "/plain/app");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), ENOTDIR);
  // A path that names an existing file also fails; its error code is not checked here.
  EXPECT_FALSE(make_private_directory(tree.root + "/plain").has_value());
}

TEST(PathFileName, OnlyTheSlashSeparates) {
  // A backslash is part of a name. A trailing slash and "." parts are dropped, while "..", the
  // root and the empty path give no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/IMG_1.CR2", "IMG_1.CR2"},   {"IMG_4001\\back.CR2", "IMG_4001\\back.CR2"},
      {"/a/b/", "b"},                  {"/a/b/./.", "b"},
      {"/a/..", std::nullopt},         {"a\\..", "a\\.."},
      {"/", std::nullopt},             {"", std::nullopt},
      {"name", "name"},
  };
  for (const auto& [path, name] : cases) {
    auto got = path_file_name(path);
    // The result is turned into an optional string so that it compares with the expected value.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, name) << path;
  }
}

TEST(CopyRange, CopiesFromTheKernelAndFromFilesItCannotCopy) {
  Tree tree;
  std::string bytes(300'000, 'q');
  tree.file("in", bytes);
  std::vector<std::byte> buffer(4096);
  for (const std::string& from : {tree.root + "/in", std::string("/proc/self/status")}) {
    auto in = open_file(from, O_RDONLY).value();
    auto out = open_file(tree.root + "/out", O_WRONLY | O_CREAT | O_TRUNC, 0644).value();
    std::size_t at = 0;
    for (;;) {
      auto copied = copy_range(in.get(), out.get(), at, 100'000, buffer);
      ASSERT_TRUE(copied.has_value()) << from;
      if (*copied == 0) break;
      at += *copied;
    }
    EXPECT_GT(at, 0u) << from;
    EXPECT_EQ(std::filesystem::file_size(tree.root + "/out"), at) << from;
  }
  // The text is the system's message followed by "(os error N)".
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mirvo::files
