#include "support/walk_files.hpp"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/thread_starter.hpp"
#include "support/paths.hpp"
#include "unit/support/file_tree.hpp"

namespace mirvo::files {
namespace {

using fixtures::Tree;

// The walk's helpers, as the scan starts them.
void start_thread(std::move_only_function<void()> work) {
  runtime::ThreadStarter().start([work = std::move(work)](runtime::Placement) mutable { work(); });
}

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
  for (int level = 0; level < 12; ++level) {
    path += "/l" + std::to_string(level);
    for (int side = 0; side < 6; ++side) tree.file(path + "/s" + std::to_string(side) + "/f.txt");
  }
  for (unsigned threads : {1u, 8u}) {
    int before = open_descriptors();
    std::atomic<int> most{0};
    std::mutex seen_mutex;
    std::set<std::string> seen;
    walk_files(tree.root, threads, [&](unsigned, const WalkedFile& file) {
      int now = open_descriptors() - before;
      int old = most.load();
      while (now > old && !most.compare_exchange_weak(old, now)) {}
      std::lock_guard lock(seen_mutex);
      seen.insert(join_path(file.folder, file.name));
    }, start_thread);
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
  EXPECT_EXIT(std::exit(walk_within_descriptor_bound()), testing::ExitedWithCode(0), "");
}

TEST(WalkFiles, SkipsLinksBelowTheRootAndFollowsTheRoot) {
  Tree tree;
  tree.file("real/a.txt");
  tree.file("real/sub/b.txt");
  std::filesystem::create_directory_symlink(tree.root + "/real", tree.root + "/real/sub/loop");
  std::filesystem::create_symlink(tree.root + "/real/a.txt", tree.root + "/real/link.txt");
  std::filesystem::create_directory_symlink(tree.root + "/real", tree.root + "/root-link");
  std::mutex m;
  std::vector<std::string> seen;
  walk_files(tree.root + "/root-link", 3, [&](unsigned, const WalkedFile& file) {
    std::lock_guard lock(m);
    seen.push_back(join_path(file.folder, file.name));
  }, start_thread);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{tree.root + "/root-link/a.txt", tree.root + "/root-link/sub/b.txt"}));
}

}  // namespace
}  // namespace mirvo::files
