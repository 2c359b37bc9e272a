// scan_raws and copy_raws through the whole bridge road, by the harness
// build/mirvo-call: argument decoding, reply texts, whole-call rejection.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "raw_fixtures.hpp"
#include "unit/mirvo_call_harness.hpp"

namespace mirvo::raw {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Built once at static initialisation from the path that mirvo_call_path joins.
const std::string kHarness = test_support::mirvo_call_path().string();

// The harness's one output line for `name` called with `arguments`.
std::string call(const TempDir&, const std::string& name, const std::string& arguments) {
  // Runs with no options and no wrapper; only the output is kept, without its final newline, and
  // the exit status is dropped.
  return test_support::run_mirvo_call({}, name, arguments).output;
}

class RawBridge : public ::testing::Test {
protected:
  void SetUp() override {
    // Skips before writing any files when the binary is absent.
    if (!std::filesystem::exists(kHarness)) GTEST_SKIP() << kHarness << " is not built";
    write_file(dir / "src/a/IMG_1.ARW", "one");
    write_file(dir / "src/IMG_2.cr3", "two");
    // A non-raw file, which the scans below report as ignoredCount 1.
    write_file(dir / "src/notes.txt", "");
    make_dirs(dir / "dst");
    // These paths are spliced unescaped into the JSON text, so the temporary path must need no
    // JSON escaping.
    src = dir / "src";
    dst = dir / "dst";
  }
  TempDir dir;
  std::string src, dst;
};

TEST_F(RawBridge, ScanRawsReadsItsArgumentsInOrder) {
  // The first case shows that an unknown key is ignored and IMG_3 is listed as missing. In the
  // third case both keys are wrong, yet the error names selectedBaseFilenames, so that key is
  // decoded first. A regular file given as the source yields the command's own error, not an
  // argument error.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"selectedBaseFilenames":["IMG_2","IMG_1","IMG_3"],"sourceDirectory":")" + src + R"(","x":1})",
       R"({"ok":{"matches":[{"baseFilename":"IMG_1","rawPath":")" + src + R"(/a/IMG_1.ARW"},)"
       R"({"baseFilename":"IMG_2","rawPath":")" + src + R"(/IMG_2.cr3"}],"missing":["IMG_3"],)"
       R"("ambiguous":[],"ignoredCount":1}})"},
      {R"({"selectedBaseFilenames":[]})",
       R"({"error":"invalid args `sourceDirectory` for command `scan_raws`: )"
       R"(command scan_raws missing required key sourceDirectory"})"},
      {R"({"sourceDirectory":5})",
       R"({"error":"invalid args `selectedBaseFilenames` for command `scan_raws`: )"
       R"(command scan_raws missing required key selectedBaseFilenames"})"},
      {R"({"selectedBaseFilenames":["a",1],"sourceDirectory":"/"})",
       R"({"error":"invalid args `selectedBaseFilenames` for command `scan_raws`: )"
       R"(invalid type: integer `1`, expected a string"})"},
      {R"({"selectedBaseFilenames":[],"sourceDirectory":null})",
       R"({"error":"invalid args `sourceDirectory` for command `scan_raws`: invalid type: null, expected a string"})"},
      {R"({"selectedBaseFilenames":[],"sourceDirectory":")" + src + R"(/notes.txt"})",
       R"({"error":"Seçilen RAW kaynak klasörü okunamıyor."})"},
  };
  for (const auto& [arguments, reply] : cases) EXPECT_EQ(call(dir, "scan_raws", arguments), reply) << arguments;
}

// As an ordinary user whose process limit admits no further thread, the
// harness starts neither a worker nor a blocking thread: the call still runs
// and is answered.
TEST_F(RawBridge, ScanRawsIsAnsweredWhenNoThreadCanStart) {
  // Switching to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ::chmod(dir.path().c_str(), 0755);
  // The tree is made readable to others first. The command is then run as uid/gid 65534 with no
  // extra groups and a limit of one process, and it is SIGKILLed after 30 s if it hangs.
  auto run = test_support::run_mirvo_call(
      {}, "scan_raws", R"({"selectedBaseFilenames":["IMG_2"],"sourceDirectory":")" + src + R"("})",
      {"timeout", "-s", "KILL", "30", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit",
       "--nproc=1"});
  EXPECT_EQ(run.output, R"({"ok":{"matches":[{"baseFilename":"IMG_2","rawPath":")" + src +
                            R"(/IMG_2.cr3"}],"missing":[],"ambiguous":[],"ignoredCount":1}})");
  // 0 also shows the time-out did not fire, since a killed child reports -1.
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(RawBridge, CopyRawsTakesBothRecordFormsAndRejectsTheWholeCallOnOneBadElement) {
  // Mixes both record forms: a [baseFilename, rawPath] pair, and an object in any key order with
  // an extra null field.
  const std::string good = R"([["IMG_1",")" + src + R"(/a/IMG_1.ARW"],{"rawPath":")" + src +
                           R"(/IMG_2.cr3","baseFilename":"IMG_2","extra":null}])";
  // The error names the first field that fails. Matches is decoded before destinationDirectory, so
  // a good list with no destination names destinationDirectory. A destination that does not exist
  // gets the command's own text.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"matches":[["IMG_1",")" + src + R"(/a/IMG_1.ARW"],["a","b","c"]],"destinationDirectory":")" + dst + R"("})",
       "invalid args `matches` for command `copy_raws`: invalid length 3, expected fewer elements in array"},
      {R"({"matches":[{"rawPath":")" + src + R"(/IMG_2.cr3"}],"destinationDirectory":")" + dst + R"("})",
       "invalid args `matches` for command `copy_raws`: missing field `baseFilename`"},
      {R"({"matches":[{"baseFilename":5}]})",
       "invalid args `matches` for command `copy_raws`: invalid type: integer `5`, expected a string"},
      {R"({"matches":[{"baseFilename":"a","rawPath":7}],"destinationDirectory":")" + dst + R"("})",
       "invalid args `matches` for command `copy_raws`: invalid type: integer `7`, expected a string"},
      {R"({"matches":[null]})", "invalid args `matches` for command `copy_raws`: invalid type: null, expected struct RawMatch"},
      {R"({"destinationDirectory":")" + dst + R"("})",
       "invalid args `matches` for command `copy_raws`: command copy_raws missing required key matches"},
      {R"({"matches":)" + good + "}",
       "invalid args `destinationDirectory` for command `copy_raws`: "
       "command copy_raws missing required key destinationDirectory"},
      {R"({"matches":[],"destinationDirectory":")" + dst + R"(/none"})", "Seçilen hedef klasör okunamıyor."},
  };
  for (const auto& [arguments, text] : refused) {
    EXPECT_EQ(call(dir, "copy_raws", arguments), R"({"error":")" + text + R"("})") << arguments;
  }
  // The first refused call has a valid first element, yet nothing was copied, so a rejection
  // covers the whole call.
  EXPECT_TRUE(std::filesystem::is_empty(dst)) << "a rejected call copied something";

  // Copies land under the raw file's own name, listed in input order.
  EXPECT_EQ(call(dir, "copy_raws", R"({"matches":)" + good + R"(,"destinationDirectory":")" + dst + R"("})"),
            R"({"ok":{"copied":[")" + dst + R"(/IMG_1.ARW",")" + dst +
                R"(/IMG_2.cr3"],"alreadyPresent":[],"collisions":[],"failed":[]}})");
  EXPECT_EQ(read_file(dst + "/IMG_2.cr3"), "two");
  // This call depends on the one before it. IMG_1.ARW is now in dst, so it counts as already
  // present even under base "x". The missing source goes into "failed" with its OS error, and the
  // call as a whole still succeeds.
  EXPECT_EQ(call(dir, "copy_raws",
                 R"({"matches":[["x",")" + src + R"(/a/IMG_1.ARW"],["y",")" + src + R"(/gone.ARW"]],)"
                 R"("destinationDirectory":")" + dst + R"("})"),
            R"({"ok":{"copied":[],"alreadyPresent":[")" + dst + R"(/IMG_1.ARW"],"collisions":[],)"
            R"("failed":[{"path":")" + src + R"j(/gone.ARW","reason":"No such file or directory (os error 2)"}]}})j");
}

}  // namespace
}  // namespace mirvo::raw
