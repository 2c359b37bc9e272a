/*
 * Tests scan_raw_folder, which walks a source folder tree for RAW files and sorts the picked names
 * into matches, missing names and ambiguous names, with a count of entries it passed over.
 * scan_json renders each outcome through write_scan_result, so a whole result compares as one
 * string. The fixtures build real trees holding symlinks, FIFOs, sockets, devices, names that are
 * not valid text, decomposed Unicode, paths past 4096 bytes and folders that cannot be listed.
 * Some tests run the scan in a forked child that changes user or refuses thread starts. scan_raws
 * and run_blocking_job run the scan as a job on a runtime, turning thrown exceptions into error
 * text.
 */
#include "raw/raw_scan.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "raw/blocking_job.hpp"
#include "runtime/worker_count.hpp"
#include "unit/child_process.hpp"
#include "unit/thread_refusal.hpp"
#include "raw_fixtures.hpp"

namespace mirvo::raw {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// A failure becomes "error: " plus its message, so an unexpected failure shows up in the string
// comparison itself.
std::string scan_json(const std::vector<std::string>& picked, const std::string& source) {
  auto result = scan_raw_folder(picked, source);
  if (!result) return "error: " + result.error();
  return json::dump(write_scan_result(*result));
}

TEST(ScanRawFolder, RefusesASourceThatIsNoFolder) {
  TempDir dir;
  write_file(dir / "file.ARW", "x");
  make_dirs(dir / "Shoot");
  std::filesystem::create_symlink(dir / "file.ARW", dir / "link-to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // The last source is built with an explicit length of 8, so it keeps the NUL and the x after it.
  // Its prefix names a real folder, so a scan that cut the path at the NUL would wrongly succeed.
  // The leading blank in " Shoot" shows that the source path is not trimmed.
  const std::string refused[] = {dir / "file.ARW", dir / "missing", dir / " Shoot", dir / "link-to-file",
                                 dir / "dangling",  "",              dir.path() + std::string("/Shoot\0x", 8)};
  for (const auto& source : refused) {
    auto result = scan_raw_folder({"file"}, source);
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error(), "Seçilen RAW kaynak klasörü okunamıyor.") << source;
  }
  // An empty pick list is not an error; the same kind of folder scans fine with no names.
  EXPECT_TRUE(scan_raw_folder({}, dir / "Shoot").has_value());
}

// One tree with every kind of entry the walk meets.
class ScanTree : public ::testing::Test {
protected:
  // This tree gives an ignored count of 10. That is the seven non-RAW files and the FIFO under
  // other, the FIFO named IMG_7.ARW, and the RAW file inside the folder whose name is not valid
  // text. Symlinks, the keyless "   .ARW" and bad\xFF.ARW add nothing.
  void SetUp() override {
    src = dir / "src";
    // Both files share the key img_0001, so a pick of either spelling becomes one ambiguous entry.
    write_file(src + "/a/IMG_0001.ARW", "1");
    write_file(src + "/b/c/d/img_0001.cr3", "2");
    write_file(src + "/IMG_10.nef", "");
    write_file(src + "/IMG_2.NEF", "");
    write_file(src + "/sub/img_3.dng", "");
    write_file(src + "/ IMG_4 .Arw", "");
    write_file(src + "/IMG_11.cr2", "");
    // A pick of DSC.0001 loses ".0001" and so keys to dsc, matching DSC.ARW. DSC.0001.ARW keys to
    // dsc.0001, is picked by no one, and is neither matched nor counted.
    write_file(src + "/DSC.ARW", "");
    write_file(src + "/DSC.0001.ARW", "");
    // Its key is x\img_12, so the pick "x\\IMG_12" matches it, while "2024/IMG_12" keys to img_12
    // and goes missing.
    write_file(src + "/deep/x\\IMG_12.ARW", "");  // a backslash is part of the name
    // Not RAW: counted.
    for (const char* name : {"notes.txt", "IMG_1.tiff", "IMG_5", ".arw", "photo.arw.jpg", "ok.\xFF", "name."}) {
      write_file(src + "/other/" + name, "");
    }
    ::mkfifo((src + "/other/pipe").c_str(), 0644);                 // not RAW: counted
    ::mkfifo((src + "/IMG_7.ARW").c_str(), 0644);                  // no file, whatever its name: counted
    write_file(src + "/   .ARW", "");                               // RAW without a key: nowhere
    write_file(src + "/bad\xFF.ARW", "");                           // stem not valid text: nowhere
    write_file(src + "/IMG_6\xFF/IMG_6.ARW", "");                   // no path text names it: counted
    write_file(dir / "outside/IMG_8.ARW", "");
    write_file(dir / "outside/IMG_9.ARW", "");
    write_file(dir / "outside/outside.txt", "");
    std::filesystem::create_directory_symlink(dir / "outside", src + "/linked");  // never entered
    std::filesystem::create_symlink(dir / "outside/IMG_8.ARW", src + "/IMG_8.ARW");  // neither matched nor counted
    std::filesystem::create_symlink(dir / "nothing", src + "/dangling.txt");
  }
  TempDir dir;
  std::string src;
};

// Matches sort by displayed name bytes, so "  IMG_11  " comes first (a space is lowest) and IMG_10
// precedes IMG_2. The picks "" and "   " have no key and appear nowhere. IMG_0001 and img_0001
// yield one ambiguous entry whose candidates sort by path. IMG_5 has no extension, IMG_7 is a
// FIFO, and the pick ending in U+FFFD does not reach the file with the raw invalid byte, so all
// three are missing.
TEST_F(ScanTree, IndexesMatchesMissingAndAmbiguousInByteOrder) {
  std::vector<std::string> picked = {"img_3",  "IMG_0001", "IMG_2",   "IMG_10", "img_0001", "",     "   ",
                                     "IMG_4",  "  IMG_11  ", "DSC.0001", "2024/IMG_12", "IMG_7", "IMG_8", "IMG_9",
                                     "IMG_99", "IMG_6",  "IMG_5",    "bad\xEF\xBF\xBD", "x\\IMG_12"};
  std::string expected =
      R"({"matches":[)"
      R"({"baseFilename":"  IMG_11  ","rawPath":")" + src + R"(/IMG_11.cr2"},)"
      R"({"baseFilename":"DSC","rawPath":")" + src + R"(/DSC.ARW"},)"
      R"({"baseFilename":"IMG_10","rawPath":")" + src + R"(/IMG_10.nef"},)"
      R"({"baseFilename":"IMG_2","rawPath":")" + src + R"(/IMG_2.NEF"},)"
      R"({"baseFilename":"IMG_4","rawPath":")" + src + R"(/ IMG_4 .Arw"},)"
      R"({"baseFilename":"img_3","rawPath":")" + src + R"(/sub/img_3.dng"},)"
      R"({"baseFilename":"x\\IMG_12","rawPath":")" + src + R"(/deep/x\\IMG_12.ARW"}],)"
      R"("missing":["IMG_12","IMG_5","IMG_6","IMG_7","IMG_8","IMG_9","IMG_99","bad)" "\xEF\xBF\xBD" R"("],)"
      R"("ambiguous":[{"baseFilename":"IMG_0001","candidates":[")" + src + R"(/a/IMG_0001.ARW",")" + src +
      R"(/b/c/d/img_0001.cr3"]}],)"
      R"("ignoredCount":10})";
  // A missing name is shown as the picked name's last path part, so "2024/IMG_12" is listed as
  // IMG_12.
  EXPECT_EQ(scan_json(picked, src), expected);
  // Every path offered names the file it stands for.
  auto result = scan_raw_folder(picked, src);
  ASSERT_TRUE(result.has_value());
  // Offered paths carry the bytes found on disk, so each names a file that exists.
  for (const auto& match : result->matches) EXPECT_TRUE(std::filesystem::exists(match.raw_path)) << match.raw_path;
}

TEST_F(ScanTree, EmptyPicksStillCountTheOtherFiles) {
  // The ignored count does not depend on the picks.
  EXPECT_EQ(scan_json({}, src), R"({"matches":[],"missing":[],"ambiguous":[],"ignoredCount":10})");
}

TEST_F(ScanTree, ALinkToTheSourceFolderIsWalked) {
  std::filesystem::create_directory_symlink(src, dir / "src-link");
  // Paths keep the link prefix rather than the resolved folder, and the ignored count matches the
  // scan through the real path.
  auto through_link = scan_raw_folder({"IMG_2", "IMG_9"}, dir / "src-link");
  ASSERT_TRUE(through_link.has_value());
  ASSERT_EQ(through_link->matches.size(), 1u);
  EXPECT_EQ(through_link->matches[0].raw_path, dir / "src-link/IMG_2.NEF");
  EXPECT_EQ(through_link->missing, std::vector<std::string>{"IMG_9"});
  EXPECT_EQ(through_link->ignored_count, 10u);
  // A trailing separator on the source is not doubled.
  auto with_slash = scan_raw_folder({"IMG_2"}, src + "/");
  ASSERT_TRUE(with_slash.has_value());
  EXPECT_EQ(with_slash->matches.at(0).raw_path, src + "/IMG_2.NEF");
}

// Names as a Mac writes them (decomposed) and as they are typed (composed).
TEST(ScanRawFolder, MatchesComposedAndDecomposedNamesAlike) {
  const std::string composed = "\u00C7i\u00E7ek_01";      // Çiçek_01
  const std::string decomposed = "C\u0327ic\u0327ek_01";  // C + cedilla, c + cedilla
  struct Case {
    std::string on_disk;  // below the source folder
    std::string picked;
  };
  const Case cases[] = {
      {decomposed + ".CR2", composed},
      {composed + ".CR2", decomposed},
      {"Mac\u0327/" + decomposed + ".cr3", composed},                  // a decomposed folder too
      {"C\u0327I\u0307C\u0327EK_01.NEF", "\u00C7\u0130\u00C7EK_01"},  // upper case in both forms
      {"\u212B_1.ARW", "\u00C5_1"},                                     // Angstrom sign and ring A
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / c.on_disk, "");
    // For each case the displayed name stays as picked and the offered path keeps the disk bytes,
    // though the two differ in composition.
    auto result = scan_raw_folder({c.picked}, dir.path());
    ASSERT_TRUE(result.has_value()) << c.on_disk;
    ASSERT_EQ(result->matches.size(), 1u) << c.on_disk;
    EXPECT_EQ(result->matches[0].base_filename, c.picked);  // shown as picked
    EXPECT_EQ(result->matches[0].raw_path, dir / c.on_disk);  // the bytes on disk
    EXPECT_TRUE(result->missing.empty()) << c.on_disk;
  }
  // Both forms side by side are two files of one key.
  TempDir dir;
  write_file(dir / (composed + ".CR2"), "");
  write_file(dir / (decomposed + ".CR2"), "");
  auto result = scan_raw_folder({decomposed}, dir.path());
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->ambiguous.size(), 1u);
  EXPECT_EQ(result->ambiguous[0].candidates.size(), 2u);
}

// Creates `levels` nested folders of long names (past the longest path the
// system takes in one call) and puts one file at the bottom.
std::string make_deep_tree(const std::string& root, int levels, const std::string& file) {
  // Each level is created and opened relative to the previous folder's descriptor, because the
  // full path soon exceeds what a single path call accepts.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string path = root;
  std::string name(200, 'd');
  for (int i = 0; i < levels; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  ::close(::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  // The joined path is only built for comparison; nothing here opens it.
  return path + "/" + file;
}

// Binds a listening socket at `path`; false where that cannot be done.
bool make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zero-filled, so a path shorter than sun_path leaves room for its terminating
  // NUL; a longer path is refused.
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::copy(path.begin(), path.end(), address.sun_path);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Only regular files are offered. The FIFO, the socket and the character devices carry RAW names
// yet go missing and are counted, as is the .txt file. That gives 3, or 5 when the devices could
// be made.
TEST(ScanRawFolder, OffersRegularFilesOnlyAndCountsTheOtherEntries) {
  TempDir dir;
  const std::string src = dir / "src";
  write_file(src + "/IMG_0001.CR3.txt", "");
  write_file(src + "/real/IMG_0005.ARW", "raw");
  ASSERT_EQ(::mkfifo((src + "/IMG_0001.CR3").c_str(), 0644), 0);
  ASSERT_TRUE(make_socket(src + "/IMG_0002.NEF"));
  const bool devices = ::mknod((src + "/IMG_0003.ARW").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                       ::mknod((src + "/IMG_0004.ARW").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
  // Devices need root to make; without them the rest still counts.
  std::string missing = devices ? R"("IMG_0001","IMG_0002","IMG_0003","IMG_0004")" : R"("IMG_0001","IMG_0002")";
  EXPECT_EQ(scan_json({"IMG_0001", "IMG_0002", "IMG_0003", "IMG_0004", "IMG_0005"}, src),
            R"({"matches":[{"baseFilename":"IMG_0005","rawPath":")" + src + R"(/real/IMG_0005.ARW"}],"missing":[)" +
                missing + R"(],"ambiguous":[],"ignoredCount":)" + std::to_string(devices ? 5 : 3) + "}");
}

TEST(ScanRawFolder, HasNoDepthLimit) {
  TempDir dir;
  // Thirty levels of 201 bytes each make over 6,000 bytes of path.
  std::string deep = make_deep_tree(dir.path(), 30, "DEEP_1.ARW");  // about 6,000 bytes of path
  ASSERT_GT(deep.size(), 4096u);
  auto result = scan_raw_folder({"DEEP_1"}, dir.path());
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->matches.size(), 1u);
  EXPECT_EQ(result->matches[0].raw_path, deep);
}

// There are 150 folders spread over 7 parents, each holding 20 JPG files and one CR3. With 150
// matches and 3000 ignored, no walker can have dropped or double-counted a folder.
TEST(ScanRawFolder, ManyFoldersOnSeveralThreadsLoseNothing) {
  TempDir dir;
  std::vector<std::string> picked;
  for (int f = 0; f < 150; ++f) {
    std::string folder = dir / ("card/" + std::to_string(f % 7) + "/f" + std::to_string(f));
    for (int i = 0; i < 20; ++i) write_file(folder + "/IMG_" + std::to_string(f * 20 + i) + ".JPG", "");
    write_file(folder + "/RAW_" + std::to_string(f) + ".cr3", "");
    picked.push_back("RAW_" + std::to_string(f));
  }
  auto result = scan_raw_folder(picked, dir / "card");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->matches.size(), 150u);
  EXPECT_TRUE(result->missing.empty());
  EXPECT_EQ(result->ignored_count, 3000u);
}

// Root reads every folder; the scan runs in a child process that has become
// an ordinary user, for whom a folder of mode 000 cannot be listed.
std::string scan_as_nobody(const std::vector<std::string>& picked, const std::string& source) {
  // The group is changed before the user, since a process that has given up root can no longer
  // change its group; exit code 3 marks either refusal.
  auto answer = mirvo::testing::answer_of_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    return scan_json(picked, source);
  });
  return answer.exited(3) ? "no-setuid" : answer.text;
}

TEST(ScanRawFolder, PassesOverFoldersThatCannotBeListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user; as a user chmod 000 does the same";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  write_file(dir / "src/open/IMG_O.ARW", "");
  write_file(dir / "src/open/a.txt", "");
  write_file(dir / "src/open/locked/IMG_L.ARW", "");
  write_file(dir / "src/open/locked/b.txt", "");
  ::chmod((dir / "src/open/locked").c_str(), 0);
  std::string out = scan_as_nobody({"IMG_O", "IMG_L"}, dir / "src");
  if (out == "no-setuid") GTEST_SKIP() << "cannot become user 65534 here";
  EXPECT_EQ(out, R"({"matches":[{"baseFilename":"IMG_O","rawPath":")" + dir / "src/open/IMG_O.ARW" +
                     R"("}],"missing":["IMG_L"],"ambiguous":[],"ignoredCount":1})");

  ::chmod((dir / "src").c_str(), 0);  // the source itself exists but cannot be listed
  EXPECT_EQ(scan_as_nobody({"IMG_O", "IMG_L", "  "}, dir / "src"),
            R"({"matches":[],"missing":["IMG_L","IMG_O"],"ambiguous":[],"ignoredCount":0})");
}

// One walker per processor the process may run on, as under taskset -c 0,1:
// with every thread start refused, each walker but the first is one refusal.
TEST(ScanRawFolder, WalksWithOneThreadPerProcessorOfTheAffinityMask) {
  if (runtime::processors_available() < 3) GTEST_SKIP() << "needs three processors to tell two from all";
  // Every thread start is refused, yet the scan must still finish. The walker count is read as
  // refused starts plus the one walker that needs no start.
  std::string answer = mirvo::testing::run_without_threads(mirvo::testing::Refusal::shim, [] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return std::string("no affinity mask");
    cpu_set_t two;
    CPU_ZERO(&two);
    // Keeps the first two processors of the current mask, so the scan sees exactly two.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &two), ++kept;
    }
    if (::sched_setaffinity(0, sizeof two, &two) != 0) return std::string("affinity not set");
    TempDir dir;
    write_file(dir / "a/IMG_1.ARW", "x");
    runtime::ThreadStarter threads;
    auto result = scan_raw_folder({"IMG_1"}, dir.path(), threads);
    if (!result || result->matches.size() != 1) return std::string("scan failed");
    return "walkers " + std::to_string(threads.refused_starts() + 1);
  });
  EXPECT_EQ(answer, "walkers 2");
}

TEST(ScanRaws, RunsAsOneBlockingJob) {
  TempDir dir;
  write_file(dir / "IMG_1.ARW", "");
  runtime::Runtime runtime(2);
  // scan_raws passes the scan's result and its error text through the job unchanged.
  auto result = scan_raws({"IMG_1"}, dir.path(), runtime);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->matches.at(0).raw_path, dir / "IMG_1.ARW");
  EXPECT_EQ(scan_raws({}, dir / "none", runtime).error(), "Seçilen RAW kaynak klasörü okunamıyor.");
}

TEST(RunBlockingJob, AJobThatThrowsGivesTheTaskFailureText) {
  runtime::Runtime runtime(1);
  // An exception from std::exception becomes its quoted message; any other thrown value gives only
  // "task failed".
  auto failed = run_blocking_job(runtime, []() -> std::expected<int, std::string> {
    throw std::runtime_error("disk on fire");
  });
  EXPECT_EQ(failed.error(), "task failed with message \"disk on fire\"");
  auto unknown = run_blocking_job(runtime, []() -> std::expected<int, std::string> { throw 5; });
  EXPECT_EQ(unknown.error(), "task failed");
}

}  // namespace
}  // namespace mirvo::raw
