#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bridge/command_environment.hpp"

namespace mirvo::bridge {
namespace {

class Dispatch : public ::testing::Test {
protected:
  // Dispatches `name` with `args`; the reply, or nothing when not handled.
  std::optional<CommandReply> call(std::string name, const char* args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    CommandCall call{.name = std::move(name),
                     .body = json::parse_strict(args).value(),
                     .key = "",
                     .window = "main",
                     .origin = CallOrigin::local,
                     .reply = [promise](CommandReply r) { promise->set_value(std::move(r)); }};
    if (!dispatch_command(call, environment_.context())) {
      EXPECT_TRUE(static_cast<bool>(call.reply)) << "a call that is not handled keeps its reply";
      return std::nullopt;
    }
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return reply.get();
  }

  CommandEnvironment environment_;
};

TEST_F(Dispatch, MatchesTheSevenNamesExactlyByLengthAndCase) {
  // Each name's first argument missing shows which task took the call.
  struct Case {
    const char* name;
    const char* first_key;
  } handled[] = {
      {"scan_raws", "selectedBaseFilenames"},
      {"copy_raws", "matches"},
      {"connect_google_drive", "clientId"},
      {"prepare_gallery_cache", "email"},
      {"list_google_drive_photos", "email"},
      {"list_google_drive_folders", "email"},
      {"extract_photo_ids_with_gemini", "imagePath"},
  };
  for (const auto& c : handled) {
    auto reply = call(c.name, "{}");
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->error(), "invalid args `" + std::string(c.first_key) + "` for command `" + c.name +
                                  "`: command " + c.name + " missing required key " + c.first_key);
  }
  const char* not_handled[] = {
      "",          "scan_raw",  "scan_rawz", "Scan_raws", "copy_RAWS", "SCAN_RAWS",
      "scan_raws ", "connect_google_drivE", "prepare_gallery_cachE", "list_google_drive_photoz",
      "list_google_drive_folderz", "extract_photo_ids_with_geminI", "extract_photo_ids_with_gemini_",
      "plugin:dialog|open", "apply_photo_cache_results",
  };
  for (const char* name : not_handled) EXPECT_FALSE(call(name, "{}").has_value()) << name;
}

TEST_F(Dispatch, ReadsArgumentsInTableOrderAndStopsAtTheFirstFailure) {
  // email is read before photos, so it is the one named.
  EXPECT_EQ(call("prepare_gallery_cache", R"({"clientId":"c"})")->error(),
            "invalid args `email` for command `prepare_gallery_cache`: command prepare_gallery_cache missing required "
            "key email");
  EXPECT_EQ(call("prepare_gallery_cache",
                 R"({"email":"e","clientId":"c","clientSecret":"s","supabaseUrl":"u","supabasePublishableKey":"k",
                     "supabaseAccessToken":"t","cachePrefix":"p","photos":[{"id":1,"mimeType":"image/png"}]})")
                ->error(),
            "invalid args `photos` for command `prepare_gallery_cache`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(call("scan_raws", R"({"selectedBaseFilenames":["a"],"sourceDirectory":7})")->error(),
            "invalid args `sourceDirectory` for command `scan_raws`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(call("list_google_drive_photos", R"({"email":"e","clientId":"c","clientSecret":"s"})")->error(),
            "invalid args `folderId` for command `list_google_drive_photos`: command list_google_drive_photos missing "
            "required key folderId");
  EXPECT_EQ(call("extract_photo_ids_with_gemini", R"({"imagePath":"i","supabaseUrl":"u","publishableKey":"k"})")
                ->error(),
            "invalid args `accessToken` for command `extract_photo_ids_with_gemini`: command "
            "extract_photo_ids_with_gemini missing required key accessToken");
}

TEST_F(Dispatch, AbsentOrNullParentIdPassesDecoding) {
  for (const char* args : {R"({"email":"e","clientId":"c","clientSecret":"s"})",
                           R"({"email":"e","clientId":"c","clientSecret":"s","parentId":null})"}) {
    auto reply = call("list_google_drive_folders", args);
    ASSERT_TRUE(reply.has_value());
    if (!*reply) EXPECT_FALSE(reply->error().starts_with("invalid args")) << reply->error();
  }
}

TEST(ReplyText, WrapsResultsAndErrors) {
  EXPECT_EQ(reply_text(json::Json{{"a", 1}}), R"({"ok":{"a":1}})");
  EXPECT_EQ(reply_text(json::Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_text(std::unexpected(std::string("Command x not found"))), R"({"error":"Command x not found"})");
}

}  // namespace
}  // namespace mirvo::bridge
