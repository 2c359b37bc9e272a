/*
 * Tests the helpers behind the open dialog. They read the `open` command's `options` argument into
 * directory, multiple, filter and folder-making settings, or refuse it with the invalid-args text.
 * They also shape the chosen paths into a reply, turn extensions into glob patterns that ignore
 * case, and pick the folder a dialog starts in and the folder a choice leaves for the next one.
 * One helper tells an empty folder made while the dialog was open from one already there. Each
 * test builds its input from JSON text or a temporary folder and checks the returned values
 * directly.
 */
#include "frame/dialog_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "unit/temporary_folder.hpp"

namespace mirvo::frame {
namespace {

// Parses strictly and takes the value at once, so every literal handed in must be well-formed
// JSON; a bad one would fail the test here rather than reach the reader.
bridge::CallBody body(const char* text) {
  return json::parse_strict(text).value();
}

TEST(DialogOptions, ReadsDirectoryMultipleAndFilters) {
  // The extra "title" key is expected to be ignored, and "PNG" is expected back as written, not
  // lowered.
  auto options = read_open_dialog_options(
      body(R"({"options":{"directory":false,"multiple":false,"filters":[{"name":"Görsel","extensions":["jpg","PNG"]}],"title":"x"}})"));
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_FALSE(options->directory);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].name, "Görsel");
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"jpg", "PNG"}));
  // A missing "multiple" reads as false.
  auto folder = read_open_dialog_options(body(R"({"options":{"directory":true}})")).value();
  EXPECT_TRUE(folder.directory);
  EXPECT_FALSE(folder.multiple);
  EXPECT_TRUE(read_open_dialog_options(body(R"({"options":{}})"))->filters.empty());
}

// Making folders stays off unless the key is exactly true: a directory dialog alone does not turn
// it on, null counts as absent, and a number is refused with the boolean type error.
TEST(DialogOptions, MakesNoFolderUnlessAskedTo) {
  EXPECT_FALSE(read_open_dialog_options(body(R"({"options":{"directory":true,"multiple":false}})"))->can_create_directories);
  EXPECT_FALSE(read_open_dialog_options(body(R"({"options":{"canCreateDirectories":null}})"))->can_create_directories);
  EXPECT_TRUE(read_open_dialog_options(body(R"({"options":{"directory":true,"canCreateDirectories":true}})"))
                  ->can_create_directories);
  EXPECT_EQ(read_open_dialog_options(body(R"({"options":{"canCreateDirectories":1}})")).error(),
            "invalid args `options` for command `open`: invalid type: integer `1`, expected a boolean");
}

// Reads the wall clock, the clock file times are kept in, so the result can be compared with the
// folders' times.
timespec now() {
  timespec at{};
  ::clock_gettime(CLOCK_REALTIME, &at);
  return at;
}

TEST(DialogOptions, TellsAFolderMadeWhileTheDialogWasOpenFromOneThatWasThere) {
  mirvo::testing::TemporaryFolder folder("mirvo-chooser");
  const std::string& root = folder.path();
  std::filesystem::create_directory(root + "/bos-teslim");  // there before the dialog
  // The 30 ms sleeps on both sides of `opened` keep the old folder's and the new entries' times
  // apart from it, even on a file system with coarse time stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the file system's clock tick
  const timespec opened = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::filesystem::create_directory(root + "/Kart 5");
  std::filesystem::create_directories(root + "/Kart 6/100CANON");
  std::FILE* file = std::fopen((root + "/IMG_1.CR3").c_str(), "w");
  std::fclose(file);
  // Only an empty folder made after `opened` counts; an older folder, a folder already holding
  // something, a plain file and a missing path all read false.
  EXPECT_TRUE(made_while_dialog_open(root + "/Kart 5", opened));
  EXPECT_FALSE(made_while_dialog_open(root + "/bos-teslim", opened));
  EXPECT_FALSE(made_while_dialog_open(root + "/Kart 6", opened));  // holds something
  EXPECT_FALSE(made_while_dialog_open(root + "/IMG_1.CR3", opened));
  EXPECT_FALSE(made_while_dialog_open(root + "/nowhere", opened));
  std::filesystem::remove_all(root);
}

TEST(DialogOptions, RefusesWithTheInvalidArgsText) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"{}", "invalid args `options` for command `open`: command open missing required key options"},
      {R"({"options":{"directory":"yes"}})",
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {R"({"options":{"filters":[{"name":"a"}]}})", "invalid args `options` for command `open`: missing field `extensions`"},
      {R"({"options":{"filters":{}}})", "invalid args `options` for command `open`: invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_open_dialog_options(body(c.body)).error(), c.error) << c.body;
}

TEST(DialogOptions, ResultShapes) {
  // With the second argument true the reply is null even when a path is given; with it false, the
  // third argument chooses between the first path as a string and all paths as an array.
  EXPECT_EQ(open_dialog_result({}, true, false), nullptr);
  EXPECT_EQ(open_dialog_result({"/a"}, true, false), nullptr);
  EXPECT_EQ(open_dialog_result({"/a"}, false, false), "/a");
  EXPECT_EQ(open_dialog_result({"/a", "/b"}, false, true), (json::Json{"/a", "/b"}));
}

TEST(DialogOptions, ExtensionPatternsIgnoreCase) {
  // Each letter becomes a bracket of its two cases and a digit stays as it is, as "mp4" shows; a
  // glob sign such as `*` is bracketed so it matches only itself.
  EXPECT_EQ(extension_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
}

TEST(DialogOptions, StartsInTheLastFolderWhileItExistsElseHome) {
  mirvo::testing::TemporaryFolder folder("mirvo-dialog");
  const std::filesystem::path root = folder.path();
  const std::string home = (root / "ev").string();
  const std::string last = (root / "kart").string();
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(last);
  const std::string file = (root / "not.txt").string();
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);

  // `start` is the expected answer: the last folder while it still exists as a folder, else home
  // if home exists, else none; an empty or missing home gives none.
  struct Case {
    std::optional<std::string> last;
    std::string home;
    std::optional<std::string> start;
  } cases[] = {
      {std::nullopt, home, home},
      {last, home, last},
      {(root / "gone").string(), home, home},  // the last folder was removed meanwhile
      {file, home, home},                      // not a folder
      {std::nullopt, (root / "no-home").string(), std::nullopt},
      {std::nullopt, "", std::nullopt},
      {last, "", last},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog_start_folder(c.last, c.home), c.start) << c.last.value_or("(none)") << " / " << c.home;
  }
}

TEST(DialogOptions, AChoiceLeavesItsFolderForTheNextDialog) {
  // A folder choice is kept as it is; a file choice leaves its parent, and a file at the root
  // leaves "/".
  EXPECT_EQ(folder_of_choice("/home/f/Kartlar", true), "/home/f/Kartlar");
  EXPECT_EQ(folder_of_choice("/home/f/not.png", false), "/home/f");
  EXPECT_EQ(folder_of_choice("/not.png", false), "/");
}

}  // namespace
}  // namespace mirvo::frame
