#include "raw/raw_copy.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "raw/copy_item.hpp"
#include "raw/file_digest.hpp"
#include "support/fd.hpp"
#include "support/rename_no_replace.hpp"
#include "unit/child_process.hpp"
#include "unit/mirvo_call_harness.hpp"
#include "raw_fixtures.hpp"

namespace mirvo::raw {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kMissing = "No such file or directory (os error 2)";

// The whole copy on a run time of its own.
std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory) {
  runtime::Runtime runtime(1);
  return raw::copy_raw_matches(matches, destination_directory, runtime);
}
constexpr const char* kIsDirectory = "Is a directory (os error 21)";

// Every entry below a folder with what identifies its state: content (files),
// inode and modification time.
using Snapshot = std::map<std::string, std::tuple<std::string, ino_t, long long>>;
Snapshot snapshot(const std::string& root) {
  Snapshot out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(entry.path().c_str(), &st);
    std::string content = S_ISREG(st.st_mode) ? read_file(entry.path()) : std::string();
    out[entry.path()] = {content, st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

// Every entry of `before` is still there, unchanged.
void expect_untouched(const Snapshot& before, const std::string& root) {
  Snapshot after = snapshot(root);
  for (const auto& [path, state] : before) {
    auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path << " vanished";
    EXPECT_EQ(it->second, state) << path << " changed";
  }
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CopyRaws : public ::testing::Test {
protected:
  std::string source(const std::string& name, const std::string& bytes) {
    std::string path = dir / ("src/" + name);
    write_file(path, bytes);
    return path;
  }
  RawCopySummary copy(const std::vector<std::string>& raw_paths) {
    std::vector<RawMatch> matches;
    for (const auto& p : raw_paths) matches.push_back(RawMatch{"ignored", p});
    auto summary = copy_raw_matches(matches, dst);
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(RawCopySummary{});
  }
  void SetUp() override {
    dst = dir / "dst";
    make_dirs(dst);
  }
  TempDir dir;
  std::string dst;
};

TEST_F(CopyRaws, CopiesVerifiedFilesAndLeavesNoTemporaryFile) {
  std::string big(3 * HASH_CHUNK_SIZE + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  auto a = source("a/IMG_1.ARW", big);
  auto b = source("b/IMG_2.cr3", "");
  std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) - std::chrono::hours(30));
  auto src_before = snapshot(dir / "src");
  auto summary = copy({a, b});
  EXPECT_EQ(summary.copied, (std::vector<std::string>{dst + "/IMG_1.ARW", dst + "/IMG_2.cr3"}));
  EXPECT_TRUE(summary.already_present.empty() && summary.collisions.empty() && summary.failed.empty());
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), big);
  EXPECT_EQ(read_file(dst + "/IMG_2.cr3"), "");
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_1.ARW", "IMG_2.cr3"}));
  EXPECT_EQ(std::filesystem::last_write_time(dst + "/IMG_1.ARW"), std::filesystem::last_write_time(a));
  expect_untouched(src_before, dir / "src");
}

TEST_F(CopyRaws, NeverChangesAFileAlreadyThere) {
  auto same = source("IMG_1.ARW", "same bytes");
  auto other = source("IMG_2.ARW", "new bytes");
  auto empty = source("IMG_3.ARW", "");
  auto to_empty = source("IMG_4.ARW", "not empty");
  write_file(dst + "/IMG_1.ARW", "same bytes");
  write_file(dst + "/IMG_2.ARW", "old bytes");
  write_file(dst + "/IMG_3.ARW", "");
  write_file(dst + "/IMG_4.ARW", "");
  auto before = snapshot(dst);
  auto summary = copy({same, other, empty, to_empty});
  EXPECT_EQ(summary.already_present, (std::vector<std::string>{dst + "/IMG_1.ARW", dst + "/IMG_3.ARW"}));
  EXPECT_EQ(summary.collisions, (std::vector<std::string>{dst + "/IMG_2.ARW", dst + "/IMG_4.ARW"}));
  EXPECT_TRUE(summary.copied.empty() && summary.failed.empty());
  expect_untouched(before, dst);
  EXPECT_EQ(names_in(dst).size(), 4u);
}

TEST_F(CopyRaws, TheSourceFolderAsDestinationFindsEveryFilePresent) {
  auto a = source("IMG_1.ARW", "a");
  auto before = snapshot(dir / "src");
  auto summary = copy_raw_matches({RawMatch{"IMG_1", a}}, dir / "src");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->already_present, std::vector<std::string>{a});
  EXPECT_EQ(snapshot(dir / "src"), before);
}

TEST_F(CopyRaws, TwoItemsWithOneFileName) {
  auto first = source("day1/IMG_1.ARW", "one");
  auto twin = source("day2/IMG_1.ARW", "one");
  auto differs = source("day3/IMG_1.ARW", "three");
  auto summary = copy({first, twin, differs});
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(summary.already_present, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(summary.collisions, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "one");
}

TEST_F(CopyRaws, ItemFailuresCarryTheirReasonAndNeverStopTheLoop) {
  auto good = source("IMG_9.ARW", "nine");
  make_dirs(dst + "/IMG_D.ARW");                            // a folder under the destination name
  write_file(dst + "/IMG_P.ARW", "present");                // present, but its source is gone
  std::filesystem::create_symlink(dir / "nowhere", dst + "/IMG_L.ARW");  // a dangling link there
  auto folder_source = source("IMG_D.ARW", "d");
  auto linked_source = source("IMG_L.ARW", "l");
  auto before = snapshot(dst);
  auto summary = copy({dir / "src/..", folder_source, dir / "src/gone.ARW", dir / "src/IMG_P.ARW", linked_source,
                       "", good, std::string("/tmp/a\0b.ARW", 12)});
  std::vector<std::pair<std::string, std::string>> failed;
  for (const auto& f : summary.failed) failed.emplace_back(f.path, f.reason);
  EXPECT_EQ(failed, (std::vector<std::pair<std::string, std::string>>{
                        {dir / "src/..", "Dosya adı okunamadı."},
                        {folder_source, dst + "/IMG_D.ARW: " + kIsDirectory},  // the file that failed is named
                        {dir / "src/gone.ARW", kMissing},  // from the copy: nothing at the destination
                        {dir / "src/IMG_P.ARW", kMissing},  // from hashing the source
                        {linked_source, dst + "/IMG_L.ARW: File exists (os error 17)"},  // the move refuses the link's name
                        {"", "Dosya adı okunamadı."},
                        {std::string("/tmp/a\0b.ARW", 12), "file name contained an unexpected NUL byte"},
                    }));
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_9.ARW"});
  expect_untouched(before, dst);
  // The refused move took its temporary file with it.
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_9.ARW", "IMG_D.ARW", "IMG_L.ARW", "IMG_P.ARW"}));
}

TEST_F(CopyRaws, EveryLeftoverTemporaryFileOfTheNameIsRemovedFirst) {
  auto a = source("IMG_1.ARW", "fresh");
  auto b = source("IMG_2.ARW", "two");
  // Leftovers of earlier calls, whatever index or tag they carry.
  for (const char* leftover : {".mirvo-partial-1-IMG_1.ARW", ".mirvo-partial-0-IMG_1.ARW", ".mirvo-partial-7-IMG_1.ARW",
                               ".mirvo-partial-0.3f9a0c1d2e4b-IMG_2.ARW"}) {
    write_file(dst + "/" + leftover, "half written");
  }
  // Another name's leftover, and names that only look alike, stay.
  for (const char* other : {".mirvo-partial-0-A-IMG_1.ARW", ".mirvo-partial-9-IMG_3.ARW", "mirvo-partial-1-IMG_1.ARW",
                            ".mirvo-partial--IMG_1.ARW"}) {
    write_file(dst + "/" + other, "x");
  }
  // Item 0 has no file name and still uses up index 0.
  auto summary = copy({dir / "src/..", a, b});
  EXPECT_EQ(summary.copied, (std::vector<std::string>{dst + "/IMG_1.ARW", dst + "/IMG_2.ARW"}));
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "fresh");
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{".mirvo-partial--IMG_1.ARW", ".mirvo-partial-0-A-IMG_1.ARW",
                                                     ".mirvo-partial-9-IMG_3.ARW", "IMG_1.ARW", "IMG_2.ARW",
                                                     "mirvo-partial-1-IMG_1.ARW"}));
  // A leftover beside a file that is already there goes as well.
  write_file(dst + "/.mirvo-partial-4-IMG_1.ARW", "half written");
  EXPECT_EQ(copy({a}).already_present, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_FALSE(std::filesystem::exists(dst + "/.mirvo-partial-4-IMG_1.ARW"));
}

// Only the two forms of temporary name a copy writes are its leftovers:
// ".mirvo-partial-{index}-{name}" and ".mirvo-partial-{index}.{12 hex}-{name}".
// A hidden file of another tag is someone else's.
TEST_F(CopyRaws, OnlyTheCopysOwnTemporaryNamesAreSwept) {
  auto a = source("IMG_2.ARW", "two");
  const std::vector<std::string> ours = {".mirvo-partial-0-IMG_2.ARW", ".mirvo-partial-18446744073709551615-IMG_2.ARW",
                                         ".mirvo-partial-3.0123456789ab-IMG_2.ARW"};
  const std::vector<std::string> theirs = {
      ".mirvo-partial-notes-IMG_2.ARW",         ".mirvo-partial-v1.2-IMG_2.ARW",
      ".mirvo-partial-01-IMG_2.ARW",            ".mirvo-partial-1.2.3-IMG_2.ARW",
      ".mirvo-partial-0.-IMG_2.ARW",            ".mirvo-partial-.0123456789ab-IMG_2.ARW",
      ".mirvo-partial-0.0123456789AB-IMG_2.ARW", ".mirvo-partial-0.0123456789abc-IMG_2.ARW",
      ".mirvo-partial-0.0123456789a-IMG_2.ARW", ".mirvo-partial-184467440737095516150-IMG_2.ARW"};
  for (const auto& name : ours) write_file(dst + "/" + name, "half written");
  for (const auto& name : theirs) write_file(dst + "/" + name, "keep me");
  EXPECT_EQ(copy({a}).copied, std::vector<std::string>{dst + "/IMG_2.ARW"});
  std::vector<std::string> expected = theirs;
  expected.push_back("IMG_2.ARW");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dst), expected);
  for (const auto& name : theirs) EXPECT_EQ(read_file(dst + "/" + name), "keep me") << name;
}

TEST_F(CopyRaws, EntriesNamedLikeTemporaryFilesThatAreNoFilesAreLeftAlone) {
  auto a = source("IMG_1.ARW", "a");
  auto b = source("IMG_2.ARW", "b");
  make_dirs(dst + "/.mirvo-partial-0-IMG_1.ARW/inner");
  ASSERT_EQ(::mkfifo((dst + "/.mirvo-partial-1-IMG_2.ARW").c_str(), 0644), 0);
  auto before = snapshot(dst);
  for (int call = 0; call < 2; ++call) {
    auto summary = copy({a, b});
    for (const auto& f : summary.failed) ADD_FAILURE() << f.path << ": " << f.reason;
    EXPECT_EQ(summary.copied.size() + summary.already_present.size(), 2u);
  }
  expect_untouched(before, dst);
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "a");
  EXPECT_EQ(read_file(dst + "/IMG_2.ARW"), "b");
}

TEST_F(CopyRaws, ALinkUnderATemporaryNameIsNeverWrittenThroughNorRemoved) {
  auto a = source("IMG_1.ARW", "new");
  write_file(dir / "elsewhere.txt", "keep me");
  std::filesystem::create_symlink(dir / "elsewhere.txt", dst + "/.mirvo-partial-0-IMG_1.ARW");
  auto summary = copy({a});
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dst + "/IMG_1.ARW"));
  EXPECT_TRUE(std::filesystem::is_symlink(dst + "/.mirvo-partial-0-IMG_1.ARW"));
}

TEST_F(CopyRaws, ACopyThatDiffersFromItsSourceIsDiscarded) {
  // Each read of this file gives a new text, so the copy never matches.
  const std::string changing = "/proc/sys/kernel/random/uuid";
  if (!std::filesystem::exists(changing)) GTEST_SKIP() << "no " << changing;
  auto summary = copy({changing});
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].reason, "Kopya doğrulama özeti kaynakla eşleşmedi.");
  EXPECT_TRUE(names_in(dst).empty());
}

TEST_F(CopyRaws, TheDestinationMustBeAFolder) {
  write_file(dir / "file", "");
  std::filesystem::create_directory_symlink(dst, dir / "dst-link");
  for (const std::string& bad : {dir / "file", dir / "missing", dir / " dst", std::string()}) {
    auto summary = copy_raw_matches({}, bad);
    ASSERT_FALSE(summary.has_value()) << bad;
    EXPECT_EQ(summary.error(), "Seçilen hedef klasör okunamıyor.");
  }
  auto empty = copy_raw_matches({}, dst);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::dump(write_copy_summary(*empty)), R"({"copied":[],"alreadyPresent":[],"collisions":[],"failed":[]})");
  auto a = source("IMG_1.ARW", "a");
  auto through_link = copy_raw_matches({RawMatch{"x", a}}, dir / "dst-link/");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->copied, std::vector<std::string>{dir / "dst-link/IMG_1.ARW"});
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "a");
}

TEST_F(CopyRaws, ABackslashIsPartOfTheFileName) {
  auto a = source("IMG_4001\\back.CR2", "a");
  auto b = source("tail\\", "b");
  auto summary = copy({a, b});
  EXPECT_EQ(summary.copied, (std::vector<std::string>{dst + "/IMG_4001\\back.CR2", dst + "/tail\\"}));
  EXPECT_TRUE(summary.failed.empty());
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_4001\\back.CR2", "tail\\"}));
}

// What one of two simultaneous calls saw: its reply, and for every path it
// claimed as copied, whether that file held the whole source the moment the
// reply came back.
struct RacingCall {
  RawCopySummary summary;
  std::vector<std::string> false_claims;
};

TEST_F(CopyRaws, TwoCallsIntoOneFolderShareTheWorkTruthfully) {
  // Enough items that the two calls meet on many of them.
  std::map<std::string, std::string> contents;  // destination path -> bytes
  std::vector<RawMatch> matches;
  for (int i = 0; i < 20; ++i) {
    std::string bytes(1'000'000 + i, '\0');
    for (std::size_t b = 0; b < bytes.size(); b += 4096) bytes[b] = static_cast<char>(i * 31 + b / 4096);
    auto path = source("IMG_" + std::to_string(i) + ".ARW", bytes);
    contents[dst + "/IMG_" + std::to_string(i) + ".ARW"] = bytes;
    matches.push_back(RawMatch{"x", path});
  }
  runtime::Runtime runtime(2);
  const int delays_ms[] = {0, 0, 2, 10, 30, 100};
  for (int round = 0; round < 6; ++round) {
    std::filesystem::remove_all(dst);
    make_dirs(dst);
    RacingCall calls[2];
    auto run = [&](RacingCall& call, int delay_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      auto summary = copy_raws(matches, dst, runtime);
      ASSERT_TRUE(summary.has_value());
      for (const auto& path : summary->copied) {
        if (read_file(path) != contents[path]) call.false_claims.push_back(path);
      }
      call.summary = std::move(*summary);
    };
    {
      std::jthread first([&] { run(calls[0], 0); });
      std::jthread second([&] { run(calls[1], delays_ms[round]); });
    }
    for (int c = 0; c < 2; ++c) {
      EXPECT_TRUE(calls[c].false_claims.empty()) << "round " << round << ": claimed " << calls[c].false_claims[0];
      for (const auto& f : calls[c].summary.failed) {
        ADD_FAILURE() << "round " << round << ": " << f.path << ": " << f.reason;
      }
      EXPECT_TRUE(calls[c].summary.collisions.empty()) << "round " << round;
    }
    // Each file under its final name is whole; one call made it and the
    // other found it there.
    for (const auto& [path, bytes] : contents) {
      int copied = 0, present = 0;
      for (const auto& call : calls) {
        copied += std::count(call.summary.copied.begin(), call.summary.copied.end(), path);
        present += std::count(call.summary.already_present.begin(), call.summary.already_present.end(), path);
      }
      EXPECT_EQ(std::make_pair(copied, present), std::make_pair(1, 1)) << "round " << round << ": " << path;
      EXPECT_EQ(read_file(path), bytes) << "round " << round << ": " << path;
    }
    for (const auto& name : names_in(dst)) EXPECT_FALSE(name.starts_with(".mirvo-partial-")) << name;
  }
}

// Root reads every file; the copy runs in a child process that has become an
// ordinary user, for whom the owner's missing read bit counts.
std::string copy_as_nobody(const std::vector<RawMatch>& matches, const std::string& destination) {
  auto answer = mirvo::testing::answer_of_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto summary = copy_raw_matches(matches, destination);
    return summary ? json::dump(write_copy_summary(*summary)) : "error: " + summary.error();
  });
  return answer.exited(3) ? "no-setuid" : answer.text;
}

std::string json_texts(const std::vector<std::string>& texts) {
  json::Json list = json::Json::array();
  for (const auto& t : texts) list.push_back(t);
  return json::dump(list);
}

TEST_F(CopyRaws, ACopyOfASourceOnlyOthersMayReadIsReadableByItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the sources and become another user";
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "src").c_str(), 0755);
  ::chmod(dst.c_str(), 0777);
  // Owned by root; the copying user 65534 reads them as "others" or as the
  // group, never as the owner. The copy keeps the bits and adds the owner's
  // read bit, or the next call could not compare it.
  struct Case {
    std::string name;
    mode_t mode;
    gid_t group;
    mode_t copied_mode;
  };
  const std::vector<Case> cases = {
      {"IMG_O.ARW", 0004, 0, 0404}, {"IMG_G.ARW", 0040, 65534, 0440}, {"IMG_W.ARW", 0204, 0, 0604}};
  std::vector<RawMatch> matches;
  std::vector<std::string> destinations;
  for (const auto& [name, mode, group, copied_mode] : cases) {
    auto path = source(name, "bytes of " + name);
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    matches.push_back(RawMatch{"x", path});
    destinations.push_back(dst + "/" + name);
  }
  // A file at the destination that the user may not read: the reason names
  // that file, not the source that the item's path names.
  auto readable = source("IMG_X.ARW", "x");
  ::chmod(readable.c_str(), 0444);
  write_file(dst + "/IMG_X.ARW", "x");
  ::chmod((dst + "/IMG_X.ARW").c_str(), 0000);
  matches.push_back(RawMatch{"x", readable});
  const std::string unreadable_there = json::dump(json::Json(dst + "/IMG_X.ARW: Permission denied (os error 13)"));
  const std::string failed_x =
      R"([{"path":)" + json::dump(json::Json(readable)) + R"(,"reason":)" + unreadable_there + "}]";

  std::string out = copy_as_nobody(matches, dst);
  if (out == "no-setuid") GTEST_SKIP() << "cannot become user 65534 here";
  EXPECT_EQ(out, R"({"copied":)" + json_texts(destinations) + R"(,"alreadyPresent":[],"collisions":[],"failed":)" +
                     failed_x + "}");
  for (const auto& [name, mode, group, copied_mode] : cases) {
    EXPECT_EQ(read_file(dst + "/" + name), "bytes of " + name);
    struct stat st{};
    ASSERT_EQ(::stat((dst + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, copied_mode) << name;
    EXPECT_EQ(st.st_uid, 65534u) << name;
  }
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_G.ARW", "IMG_O.ARW", "IMG_W.ARW", "IMG_X.ARW"}));
  // The same call again finds every copy there.
  EXPECT_EQ(copy_as_nobody(matches, dst), R"({"copied":[],"alreadyPresent":)" + json_texts(destinations) +
                                              R"(,"collisions":[],"failed":)" + failed_x + "}");
}

TEST_F(CopyRaws, CopiesIntoAFolderItMayWriteButNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "src").c_str(), 0755);
  // A drop box of the user's own: it may create names in this folder but
  // not list or open it, so the folder itself cannot be flushed.
  ASSERT_EQ(::chown(dst.c_str(), 65534, 65534), 0);
  ::chmod(dst.c_str(), 0300);
  auto a = source("IMG_1.ARW", "a");
  auto b = source("IMG_2.ARW", "b");
  ::chmod(a.c_str(), 0644);
  ::chmod(b.c_str(), 0600);  // copied, though only its owner may read it
  ASSERT_EQ(::chown(b.c_str(), 65534, 65534), 0);
  std::string out = copy_as_nobody({RawMatch{"x", a}, RawMatch{"x", b}}, dst);
  if (out == "no-setuid") GTEST_SKIP() << "cannot become user 65534 here";
  EXPECT_EQ(out, R"({"copied":)" + json_texts({dst + "/IMG_1.ARW", dst + "/IMG_2.ARW"}) +
                     R"(,"alreadyPresent":[],"collisions":[],"failed":[]})");
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "a");
  EXPECT_EQ(read_file(dst + "/IMG_2.ARW"), "b");
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_1.ARW", "IMG_2.ARW"}));
}

// Bytes this process has caused to be fetched from the storage layer.
long long read_bytes_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return -1;
}

TEST_F(CopyRaws, EveryCopyIsCheckedAgainstWhatTheDiskHolds) {
  struct statfs fs{};
  if (::statfs(dst.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "no disk under " << dst;
  if (read_bytes_so_far() < 0) GTEST_SKIP() << "no read counter";
  // Small items are where the check used to find the copy still cached.
  std::vector<std::string> paths;
  std::size_t total = 0;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(1'000'000, static_cast<char>(i));
    paths.push_back(source("IMG_" + std::to_string(i) + ".ARW", bytes));
    total += bytes.size();
  }
  long long before = read_bytes_so_far();
  auto summary = copy(paths);
  long long read = read_bytes_so_far() - before;
  EXPECT_EQ(summary.copied.size(), paths.size());
  // The sources may come from the cache; every byte of every copy must not.
  EXPECT_GE(read, static_cast<long long>(total));
}

// A tmpfs of a few megabytes, as root; unmounted when it goes.
class SmallDisk {
public:
  SmallDisk(const std::string& path, const char* size) : path_(path) {
    make_dirs(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

private:
  std::string path_;
  bool mounted_ = false;
};

std::string pattern_bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t b = 0; b < size; b += 512) bytes[b] = static_cast<char>(seed + b / 512);
  return bytes;
}

TEST_F(CopyRaws, AnItemThatFailsTakesItsTemporaryFileWithIt) {
  SmallDisk disk(dir / "card", "20m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  auto small = source("IMG_1.ARW", pattern_bytes(1'000'000, 1));
  auto too_big = source("IMG_2.ARW", pattern_bytes(30'000'000, 2));
  auto fits = source("IMG_3.ARW", pattern_bytes(2'000'000, 3));
  auto summary = copy_raw_matches({RawMatch{"x", small}, RawMatch{"x", too_big}, RawMatch{"x", fits}}, dir / "card");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->copied, (std::vector<std::string>{dir / "card/IMG_1.ARW", dir / "card/IMG_3.ARW"}));
  ASSERT_EQ(summary->failed.size(), 1u);
  EXPECT_EQ(summary->failed[0].path, too_big);
  EXPECT_EQ(summary->failed[0].reason, dir / "card/IMG_2.ARW: No space left on device (os error 28)");
  EXPECT_EQ(names_in(dir / "card"), (std::vector<std::string>{"IMG_1.ARW", "IMG_3.ARW"}));
}

// The entries of `folder` that are temporary files of a copy.
std::vector<std::string> partial_names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with(".mirvo-partial-")) out.push_back(name);
  }
  return out;
}

// A copy in a child process, traced, and held still (a ptrace stop) the
// moment it has written the first bytes into a temporary file of the name
// given (any name: empty): it stays in the middle of writing that item until it is killed.
class StalledCopy {
public:
  StalledCopy(const std::vector<RawMatch>& matches, const std::string& destination, const std::string& name) {
    child_ = ::fork();
    if (child_ == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
      (void)copy_raw_matches(matches, destination);
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child_, &status, 0) != child_ || !WIFSTOPPED(status)) return;
    ::ptrace(PTRACE_SETOPTIONS, child_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    stalled_ = run_to_first_write(name);
  }
  ~StalledCopy() { kill(); }
  bool stalled() const { return stalled_; }
  // The temporary file of the name, holding what was written so far, once
  // the copy stands still in it.
  std::optional<std::string> wait_for_partial(const std::string& folder, const std::string& name) {
    if (!stalled_) return std::nullopt;
    for (const auto& partial : partial_names(folder)) {
      if (partial.ends_with("-" + name) && std::filesystem::file_size(folder + "/" + partial) > 0) return partial;
    }
    return std::nullopt;
  }
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

private:
  // Steps the copying thread from system call to system call until one that
  // wrote bytes into a file whose name ends in "-{name}" returns.
  bool run_to_first_write(const std::string& name) {
    long call = -1;
    int written_fd = -1;
    int signal = 0;
    for (;;) {
      if (::ptrace(PTRACE_SYSCALL, child_, nullptr, signal) != 0) return false;
      signal = 0;
      int status = 0;
      if (::waitpid(child_, &status, 0) != child_ || !WIFSTOPPED(status)) return false;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        signal = WSTOPSIG(status);  // the child's own signal, passed on
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, child_, sizeof info, &info) <= 0) return false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        call = static_cast<long>(info.entry.nr);
        written_fd = call == SYS_copy_file_range ? static_cast<int>(info.entry.args[2])
                     : call == SYS_pwrite64      ? static_cast<int>(info.entry.args[0])
                                                 : -1;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && written_fd >= 0 && info.exit.rval > 0) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(child_) + "/fd/" + std::to_string(written_fd), error);
        std::string file = target.filename().string();
        if (!error && file.starts_with(".mirvo-partial-") && (name.empty() || file.ends_with("-" + name))) return true;
      }
    }
  }
  pid_t child_ = -1;
  bool stalled_ = false;
};

TEST_F(CopyRaws, RefusesASourceThatIsNoRegularFileWithoutReadingIt) {
  SmallDisk disk(dir / "card", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  make_dirs(dir / "src");
  const std::string fifo = dir / "src/IMG_1.CR3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A writer that never writes: a read of the FIFO would wait for ever.
  files::Fd idle_writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(idle_writer);
  std::vector<std::string> sources = {fifo, dir / "src/IMG_2.CR3"};
  int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sources[1].c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(socket);
  for (auto [name, minor] : {std::pair{"IMG_3.CR3", 3}, std::pair{"IMG_4.CR3", 5}}) {  // like /dev/null, /dev/zero
    sources.push_back(dir / ("src/" + std::string(name)));
    ASSERT_EQ(::mknod(sources.back().c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0);
  }
  // Through a link as well: the link is followed to what it names.
  std::filesystem::create_symlink(sources[3], dir / "src/IMG_5.CR3");
  sources.push_back(dir / "src/IMG_5.CR3");
  // The same names already at the destination: compared only with a file.
  write_file(dir / "card/IMG_3.CR3", "");
  // In a child with an alarm, so that a copy that waits on the FIFO ends.
  auto answer = mirvo::testing::answer_of_child([&] {
    ::alarm(10);
    std::vector<RawMatch> matches;
    for (const auto& s : sources) matches.push_back(RawMatch{"x", s});
    auto summary = copy_raw_matches(matches, dir / "card");
    return summary ? json::dump(write_copy_summary(*summary)) : "error: " + summary.error();
  });
  ASSERT_TRUE(WIFEXITED(answer.status)) << "the copy did not end (signal " << WTERMSIG(answer.status) << ")";
  json::Json failed = json::Json::array();
  for (const auto& s : sources) failed.push_back(write_failed_copy(FailedCopy{s, "Kaynak sıradan bir dosya değil."}));
  EXPECT_EQ(answer.text, R"({"copied":[],"alreadyPresent":[],"collisions":[],"failed":)" + json::dump(failed) + "}");
  EXPECT_EQ(names_in(dir / "card"), std::vector<std::string>{"IMG_3.CR3"});
}

TEST_F(CopyRaws, CopiesFilesWithTheLongestNames) {
  std::vector<std::string> paths;
  for (std::size_t length : {225u, 226u, 255u}) {
    std::string name = std::string(length - 4, 'n') + ".ARW";
    paths.push_back(source(name, "bytes of " + std::to_string(length)));
  }
  // A long name of several-byte characters, cut nowhere inside one.
  std::string wide;
  while (wide.size() + 2 <= 251) wide += "\xc3\xa7";  // ç
  paths.push_back(source(wide + ".ARW", "wide"));
  auto summary = copy(paths);
  for (const auto& f : summary.failed) ADD_FAILURE() << f.path << ": " << f.reason;
  EXPECT_EQ(summary.copied.size(), paths.size());
  for (const auto& path : paths) {
    EXPECT_EQ(read_file(dst + "/" + std::filesystem::path(path).filename().string()), read_file(path));
  }
  EXPECT_EQ(partial_names(dst), std::vector<std::string>{});
}

TEST_F(CopyRaws, ALeftoverOfALongNameIsFoundAndRemoved) {
  const std::string name = std::string(251, 'L') + ".ARW";
  RawMatch long_one{"x", source(name, pattern_bytes(300'000, 4))};
  {
    StalledCopy killed({long_one}, dst, "");
    ASSERT_FALSE(partial_names(dst).empty() || !killed.stalled());
    killed.kill();
  }
  ASSERT_EQ(partial_names(dst).size(), 1u);
  EXPECT_EQ(copy({long_one.raw_path}).copied, std::vector<std::string>{dst + "/" + name});
  EXPECT_EQ(names_in(dst), std::vector<std::string>{name});
}

TEST_F(CopyRaws, LeftoversOfAKilledCopyGoWhateverTheOrder) {
  std::vector<RawMatch> whole;
  for (int i = 0; i < 3; ++i) {
    whole.push_back(RawMatch{"x", source("whole/IMG_" + std::to_string(i) + ".ARW", pattern_bytes(300'000, i))});
  }
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "matches reversed" : "matches in the same order");
    std::filesystem::remove_all(dst);
    make_dirs(dst);
    {
      StalledCopy killed({whole[0], whole[1], whole[2]}, dst, "IMG_2.ARW");
      ASSERT_TRUE(killed.wait_for_partial(dst, "IMG_2.ARW"));
      killed.kill();
    }
    ASSERT_FALSE(partial_names(dst).empty());
    auto next = whole;
    if (reversed) std::reverse(next.begin(), next.end());
    auto summary = copy_raw_matches(next, dst);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->failed.empty()) << summary->failed[0].path << ": " << summary->failed[0].reason;
    EXPECT_EQ(summary->copied.size() + summary->already_present.size(), 3u);
    EXPECT_EQ(partial_names(dst), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(read_file(dst + "/IMG_" + std::to_string(i) + ".ARW"), pattern_bytes(300'000, i));
    }
  }
}

TEST_F(CopyRaws, ATemporaryFileOfARunningCopyIsNoLeftover) {
  StalledCopy running({RawMatch{"x", source("running/IMG_1.ARW", pattern_bytes(300'000, 9))}}, dst, "IMG_1.ARW");
  auto partial = running.wait_for_partial(dst, "IMG_1.ARW");
  ASSERT_TRUE(partial);
  struct stat before{};
  ASSERT_EQ(::lstat((dst + "/" + *partial).c_str(), &before), 0);
  // A second copy of the same name into the same folder meanwhile.
  auto a = source("IMG_1.ARW", "whole");
  EXPECT_EQ(copy({a}).copied, std::vector<std::string>{dst + "/IMG_1.ARW"});
  struct stat after{};
  ASSERT_EQ(::lstat((dst + "/" + *partial).c_str(), &after), 0) << "the running copy's file was removed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Once that copy is gone its file is a leftover.
  running.kill();
  EXPECT_EQ(copy({a}).already_present, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(names_in(dst), std::vector<std::string>{"IMG_1.ARW"});
}

TEST(CopyRawsCommand, AnswersWhenItsThreadsCannotAllStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the harness as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  write_file(dir / "src/IMG_1.ARW", "one");
  write_file(dir / "src/IMG_2.ARW", "two");
  ::chmod((dir / "src").c_str(), 0755);
  // With one worker: from no room for any thread but the main one up to room
  // for the worker, the blocking job and one, two or three check threads.
  // Work the system gives no thread runs where it was started.
  for (int limit : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE("nproc " + std::to_string(limit));
    const std::string dst = dir / ("dst-" + std::to_string(limit));
    make_dirs(dst);
    ::chmod(dst.c_str(), 0777);
    json::Json arguments = json::Json::object();
    json::Json matches = json::Json::array();
    for (const char* name : {"IMG_1.ARW", "IMG_2.ARW"}) {
      json::Json match = json::Json::object();
      match["baseFilename"] = "x";
      match["rawPath"] = dir / ("src/" + std::string(name));
      matches.push_back(std::move(match));
    }
    arguments["matches"] = std::move(matches);
    arguments["destinationDirectory"] = dst;
    // A user of its own, so that nobody else's processes count against the limit.
    auto run = test_support::run_mirvo_call(
        {}, "copy_raws", json::dump(arguments),
        {"timeout", "-s", "KILL", "20", "env", "MIRVO_WORKER_THREADS=1", "prlimit", "--nproc=" + std::to_string(limit),
         "setpriv", "--reuid=61019", "--regid=61019", "--clear-groups"});
    ASSERT_NE(run.exit_status, 137) << "no answer within 20 s";
    // Fewer threads only make it slower.
    EXPECT_EQ(run.output, R"({"ok":{"copied":[")" + dst + R"(/IMG_1.ARW",")" + dst +
                              R"(/IMG_2.ARW"],"alreadyPresent":[],"collisions":[],"failed":[]}})");
  }
}

// The disks photographers plug in: memory cards and sticks formatted FAT32
// or exFAT, here small image files mounted through their FUSE drivers.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A freshly formatted card image mounted through a FUSE driver; unmounted
// and its loop device let go when it goes. `skip_reason` says why there is
// no card.
class FuseCard {
public:
  enum class Kind { fat32, exfat };
  FuseCard(Kind kind, const std::string& folder) : mount_point_(folder + "/card") {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_reason_ = "FUSE is not available here (/dev/fuse)";
      return;
    }
    const std::string image = folder + "/card.img";
    make_dirs(mount_point_);
    if (kind == Kind::fat32) {
      // The smallest size at which FAT32 is formatted as such; the image is
      // sparse, so this costs only what is written.
      if (!run_quietly("truncate -s 34M '" + image + "' && mkfs.fat -F 32 '" + image + "'")) {
        skip_reason_ = "no mkfs.fat (dosfstools)";
        return;
      }
      mounted_ = run_quietly("fusefat -o rw+ '" + image + "' '" + mount_point_ + "'");
    } else {
      if (!run_quietly("truncate -s 4M '" + image + "' && mkfs.exfat '" + image + "'")) {
        skip_reason_ = "no mkfs.exfat (exfatprogs)";
        return;
      }
      // exfat-fuse takes block devices only.
      loop_ = attach_loop(image);
      mounted_ = !loop_.empty() && run_quietly("mount.exfat-fuse '" + loop_ + "' '" + mount_point_ + "'");
    }
    if (!mounted_) skip_reason_ = "cannot mount the card image through FUSE (needs root and the FUSE drivers)";
  }
  ~FuseCard() {
    if (mounted_) run_quietly("umount '" + mount_point_ + "' || umount -l '" + mount_point_ + "'");
    if (!loop_.empty()) run_quietly("losetup -d '" + loop_ + "'");
  }
  FuseCard(const FuseCard&) = delete;
  FuseCard& operator=(const FuseCard&) = delete;
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& path() const { return mount_point_; }

private:
  static std::string attach_loop(const std::string& image) {
    FILE* out = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    if (out == nullptr) return {};
    char line[256] = {};
    std::string device = std::fgets(line, sizeof line, out) ? line : "";
    ::pclose(out);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    return device;
  }
  std::string mount_point_;
  std::string loop_;
  bool mounted_ = false;
  std::string skip_reason_;
};

class CopyOntoCard : public ::testing::TestWithParam<FuseCard::Kind> {};

TEST_P(CopyOntoCard, CopiesComparesAndNeverReplaces) {
  TempDir dir;
  FuseCard card(GetParam(), dir.path());
  if (!card.skip_reason().empty()) GTEST_SKIP() << card.skip_reason();
  std::string big(1'500'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  write_file(dir / "src/IMG_1.ARW", big);
  write_file(dir / "src/IMG_2.CR3", pattern_bytes(200'000, 2));
  write_file(dir / "src/IMG_3.NEF", "mine");
  write_file(card.path() + "/IMG_3.NEF", "theirs");
  std::vector<RawMatch> matches;
  for (const char* name : {"IMG_1.ARW", "IMG_2.CR3", "IMG_3.NEF"}) matches.push_back(RawMatch{"x", dir / ("src/" + std::string(name))});

  auto first = copy_raw_matches(matches, card.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  for (const auto& f : first->failed) ADD_FAILURE() << f.path << ": " << f.reason;
  EXPECT_EQ(first->copied, (std::vector<std::string>{card.path() + "/IMG_1.ARW", card.path() + "/IMG_2.CR3"}));
  EXPECT_EQ(first->collisions, std::vector<std::string>{card.path() + "/IMG_3.NEF"});
  EXPECT_EQ(read_file(card.path() + "/IMG_1.ARW"), big);
  EXPECT_EQ(read_file(card.path() + "/IMG_2.CR3"), pattern_bytes(200'000, 2));
  EXPECT_EQ(read_file(card.path() + "/IMG_3.NEF"), "theirs");
  EXPECT_EQ(names_in(card.path()), (std::vector<std::string>{"IMG_1.ARW", "IMG_2.CR3", "IMG_3.NEF"}));

  auto again = copy_raw_matches(matches, card.path());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->already_present, (std::vector<std::string>{card.path() + "/IMG_1.ARW", card.path() + "/IMG_2.CR3"}));
  EXPECT_EQ(again->collisions, std::vector<std::string>{card.path() + "/IMG_3.NEF"});
  EXPECT_TRUE(again->copied.empty() && again->failed.empty());
  EXPECT_EQ(names_in(card.path()), (std::vector<std::string>{"IMG_1.ARW", "IMG_2.CR3", "IMG_3.NEF"}));
}

TEST_P(CopyOntoCard, TheMoveIntoPlaceNeverReplacesAFile) {
  TempDir dir;
  FuseCard card(GetParam(), dir.path());
  if (!card.skip_reason().empty()) GTEST_SKIP() << card.skip_reason();
  const std::string from = card.path() + "/.mirvo-partial-0.1-IMG_1.ARW", to = card.path() + "/IMG_1.ARW";
  write_file(from, "mine");
  write_file(to, "theirs");
  auto mine = files::open_file(from, O_RDONLY).value();
  auto refused = files::move_open_file_no_replace(mine.get(), from, to);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(read_file(to), "theirs");
  EXPECT_EQ(read_file(from), "mine");
  // Someone else's empty file is no reservation of ours either.
  write_file(to, "");
  EXPECT_EQ(files::move_open_file_no_replace(mine.get(), from, to).error(), EEXIST);
  EXPECT_EQ(read_file(from), "mine");
  ::unlink(to.c_str());
  ASSERT_TRUE(files::move_open_file_no_replace(mine.get(), from, to).has_value());
  EXPECT_EQ(read_file(to), "mine");
  EXPECT_EQ(names_in(card.path()), std::vector<std::string>{"IMG_1.ARW"});
}

INSTANTIATE_TEST_SUITE_P(FuseDrivers, CopyOntoCard, ::testing::Values(FuseCard::Kind::fat32, FuseCard::Kind::exfat),
                         [](const auto& info) { return info.param == FuseCard::Kind::fat32 ? "Fat32" : "ExFat"; });

TEST(WriteCopySummary, KeepsKeyAndItemOrder) {
  RawCopySummary summary{{"/d/b", "/d/a"}, {"/d/c"}, {"/d/e"}, {{"/s/x", "why"}}};
  EXPECT_EQ(json::dump(write_copy_summary(summary)),
            R"({"copied":["/d/b","/d/a"],"alreadyPresent":["/d/c"],"collisions":["/d/e"],)"
            R"("failed":[{"path":"/s/x","reason":"why"}]})");
}

TEST(CopyRawsCommand, RunsAsOneBlockingJob) {
  TempDir dir;
  write_file(dir / "src/IMG_1.ARW", "a");
  make_dirs(dir / "dst");
  runtime::Runtime runtime(2);
  auto summary = copy_raws({RawMatch{"IMG_1", dir / "src/IMG_1.ARW"}}, dir / "dst", runtime);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->copied, std::vector<std::string>{dir / "dst/IMG_1.ARW"});
  EXPECT_EQ(copy_raws({}, dir / "nope", runtime).error(), "Seçilen hedef klasör okunamıyor.");
}

TEST(Sha256File, HashesInChunksAndReportsTheSystemError) {
  TempDir dir;
  std::string bytes(HASH_CHUNK_SIZE * 2 + 1, 'x');
  write_file(dir / "f", bytes);
  auto digest = sha256_file(dir / "f");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, crypto::sha256(bytes));
  std::vector<std::byte> small(4096);  // a smaller buffer only changes the chunking
  EXPECT_EQ(sha256_file(dir / "f", small).value(), *digest);
  EXPECT_EQ(io_error_text(sha256_file(dir / "none").error()), kMissing);
  EXPECT_EQ(io_error_text(sha256_file(dir.path()).error()), kIsDirectory);
}

}  // namespace
}  // namespace mirvo::raw
