#include "raw/raw_copy.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "raw/file_digest.hpp"
#include "unit/child_process.hpp"
#include "raw_fixtures.hpp"

namespace mirvo::raw {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kMissing = "No such file or directory (os error 2)";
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
                        {folder_source, kIsDirectory},
                        {dir / "src/gone.ARW", kMissing},  // from the copy: nothing at the destination
                        {dir / "src/IMG_P.ARW", kMissing},  // from hashing the source
                        {linked_source, "File exists (os error 17)"},  // the move refuses the link's name
                        {"", "Dosya adı okunamadı."},
                        {std::string("/tmp/a\0b.ARW", 12), "file name contained an unexpected NUL byte"},
                    }));
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_9.ARW"});
  expect_untouched(before, dst);
  // The refused move took its temporary file with it.
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_9.ARW", "IMG_D.ARW", "IMG_L.ARW", "IMG_P.ARW"}));
}

TEST_F(CopyRaws, ALeftoverTemporaryFileIsRemovedFirst) {
  auto a = source("IMG_1.ARW", "fresh");
  write_file(dst + "/.mirvo-partial-1-IMG_1.ARW", "half written");
  make_dirs(dst + "/.mirvo-partial-0-IMG_1.ARW");      // another index: not touched
  write_file(dst + "/.mirvo-partial-7-IMG_1.ARW", "x");  // another call's leftover stays
  // Item 0 has no file name and still uses up index 0.
  auto summary = copy({dir / "src/..", a});
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "fresh");
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{".mirvo-partial-0-IMG_1.ARW", ".mirvo-partial-7-IMG_1.ARW",
                                                     "IMG_1.ARW"}));
}

TEST_F(CopyRaws, AFolderUnderTheTemporaryNameFailsTheItem) {
  auto a = source("IMG_1.ARW", "a");
  make_dirs(dst + "/.mirvo-partial-0-IMG_1.ARW/inner");
  auto summary = copy({a});
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].reason, kIsDirectory);
  EXPECT_FALSE(std::filesystem::exists(dst + "/IMG_1.ARW"));
}

TEST_F(CopyRaws, ALinkUnderTheTemporaryNameIsRemovedNotWrittenThrough) {
  auto a = source("IMG_1.ARW", "new");
  write_file(dir / "elsewhere.txt", "keep me");
  std::filesystem::create_symlink(dir / "elsewhere.txt", dst + "/.mirvo-partial-0-IMG_1.ARW");
  auto summary = copy({a});
  EXPECT_EQ(summary.copied, std::vector<std::string>{dst + "/IMG_1.ARW"});
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dst + "/IMG_1.ARW"));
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

TEST_F(CopyRaws, TwoCallsIntoOneFolderNeverClaimTheOthersFile) {
  // Big enough that one call is still writing while the other finishes.
  std::map<std::string, std::string> contents;  // destination path -> bytes
  std::vector<RawMatch> matches;
  for (int i = 0; i < 4; ++i) {
    std::string bytes(2'000'000 + i, '\0');
    for (std::size_t b = 0; b < bytes.size(); b += 4096) bytes[b] = static_cast<char>(i * 31 + b / 4096);
    auto path = source("IMG_" + std::to_string(i) + ".ARW", bytes);
    contents[dst + "/IMG_" + std::to_string(i) + ".ARW"] = bytes;
    matches.push_back(RawMatch{"x", path});
  }
  const std::set<std::string> honest_reasons = {"File exists (os error 17)",
                                                "Geçici kopya dosyası başka bir kopyalama tarafından değiştirildi."};
  runtime::Runtime runtime(2);
  for (int round = 0; round < 8; ++round) {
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
      std::jthread second([&] { run(calls[1], round % 4 * 5); });
    }
    for (int c = 0; c < 2; ++c) {
      EXPECT_TRUE(calls[c].false_claims.empty()) << "round " << round << ": claimed " << calls[c].false_claims[0];
      for (const auto& f : calls[c].summary.failed) {
        EXPECT_TRUE(honest_reasons.contains(f.reason)) << "round " << round << ": " << f.path << ": " << f.reason;
      }
    }
    // Each file under its final name is whole, and exactly one call says it
    // made it; no temporary file stays behind.
    for (const auto& [path, bytes] : contents) {
      int claims = 0;
      for (const auto& call : calls) claims += std::count(call.summary.copied.begin(), call.summary.copied.end(), path);
      bool there = std::filesystem::exists(path);
      EXPECT_EQ(claims, there ? 1 : 0) << "round " << round << ": " << path;
      if (there) EXPECT_EQ(read_file(path), bytes) << "round " << round << ": " << path;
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

TEST_F(CopyRaws, ASourceReadableOnlyByOthersIsCopiedWithItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the sources and become another user";
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "src").c_str(), 0755);
  ::chmod(dst.c_str(), 0777);
  // Owned by root; the copying user 65534 reads them as "others" or as the
  // group, never as the owner.
  struct Case {
    std::string name;
    mode_t mode;
    gid_t group;
  };
  const std::vector<Case> cases = {{"IMG_O.ARW", 0004, 0}, {"IMG_G.ARW", 0040, 65534}, {"IMG_W.ARW", 0204, 0}};
  std::vector<RawMatch> matches;
  std::string expected_copied;
  for (const auto& [name, mode, group] : cases) {
    auto path = source(name, "bytes of " + name);
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    matches.push_back(RawMatch{"x", path});
    expected_copied += (expected_copied.empty() ? "\"" : ",\"") + dst + "/" + name + "\"";
  }
  std::string out = copy_as_nobody(matches, dst);
  if (out == "no-setuid") GTEST_SKIP() << "cannot become user 65534 here";
  EXPECT_EQ(out, R"({"copied":[)" + expected_copied + R"(],"alreadyPresent":[],"collisions":[],"failed":[]})");
  for (const auto& [name, mode, group] : cases) {
    EXPECT_EQ(read_file(dst + "/" + name), "bytes of " + name);
    struct stat st{};
    ASSERT_EQ(::stat((dst + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
    EXPECT_EQ(st.st_uid, 65534u) << name;
  }
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"IMG_G.ARW", "IMG_O.ARW", "IMG_W.ARW"}));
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

TEST_F(CopyRaws, OneItemOnItsOwnThread) {
  auto a = source("IMG_1.ARW", "one");
  auto b = source("other/IMG_1.ARW", "two");
  auto buffers = CopyBuffers::make();
  EXPECT_EQ(copy_one_raw(a, dst + "/IMG_1.ARW", 3, buffers), CopyOutcome::copied);
  EXPECT_EQ(copy_one_raw(a, dst + "/IMG_1.ARW", 3, buffers), CopyOutcome::already_present);
  EXPECT_EQ(copy_one_raw(b, dst + "/IMG_1.ARW", 4, buffers), CopyOutcome::collision);
  auto gone = copy_one_raw(dir / "src/gone.ARW", dst + "/gone.ARW", 5, buffers);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), kMissing);
  EXPECT_EQ(read_file(dst + "/IMG_1.ARW"), "one");
  EXPECT_EQ(names_in(dst), std::vector<std::string>{"IMG_1.ARW"});
}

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
