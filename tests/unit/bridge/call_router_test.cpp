/*
 * Tests for CallRouter. It drops calls with a wrong bridge key without replying, refuses names the
 * permission table does not grant, and passes the rest to a framework handler or the app's own
 * handler. The fixture gives the router a 20-character key, the page permission table, a framework
 * handler that answers only "plugin:dialog|open", and an app handler that answers only
 * "scan_raws"; both return false for other names. send() builds a call with an empty object body
 * whose reply callback records into a shared Outcome. This lets a test see whether a reply came
 * and whether the router still holds the callback.
 */
#include "bridge/call_router.hpp"

#include <gtest/gtest.h>

#include "app/page_permissions.hpp"

namespace mirvo::bridge {
namespace {

constexpr const char* KEY = "0123456789abcdefghij";

// replied tells a missing reply apart from an empty one.
struct Outcome {
  bool replied = false;
  CommandReply reply;
};

class Router : public ::testing::Test {
protected:
  Router()
      : router_(KEY, app::page_permissions(),
                [this](CommandCall& call) {
                  framework_calls_.push_back(call.name);
                  if (call.name != "plugin:dialog|open") return false;
                  call.reply(json::Json("dialog"));
                  return true;
                },
                [this](CommandCall& call) {
                  if (call.name != "scan_raws") return false;
                  call.reply(json::Json("scanned"));
                  return true;
                }) {}

  // The Outcome is shared with the reply callback: use_count is 2 while the router still holds
  // that callback and 1 once it has let go.
  std::shared_ptr<Outcome> send(std::string name, CallOrigin origin = CallOrigin::local, std::string key = KEY) {
    auto outcome = std::make_shared<Outcome>();
    router_.receive(CommandCall{.name = std::move(name),
                                .body = json::Json::object(),
                                .key = std::move(key),
                                .window = "main",
                                .origin = origin,
                                .reply = [outcome](CommandReply r) {
                                  outcome->replied = true;
                                  outcome->reply = std::move(r);
                                }});
    return outcome;
  }

  std::vector<std::string> framework_calls_;
  CallRouter router_;
};

TEST_F(Router, PassesOwnCommandsFromThePageAndAnswersUnknownOnesNotFound) {
  EXPECT_EQ(send("scan_raws")->reply.value(), "scanned");
  // Names match case-sensitively: Scan_raws is not found.
  EXPECT_EQ(send("Scan_raws")->reply.error(), "Command Scan_raws not found");
}

// A name of any length is named in the refusal by its start only.
TEST_F(Router, ARefusalNamesTheStartOfALongName) {
  const std::string name(10'000'000, 'x');
  const std::string shown = std::string(200, 'x') + "… (10000000 bytes)";
  // Names longer than 200 characters are cut to 200, then an ellipsis and the total byte count
  // follow; this holds for both kinds of refusal.
  EXPECT_EQ(send(name)->reply.error(), "Command " + shown + " not found");
  EXPECT_EQ(send(name, CallOrigin::remote)->reply.error(), "Command " + shown + " not allowed by ACL");
}

TEST_F(Router, GrantsOnlyTheDialogsOpenCommand) {
  EXPECT_EQ(send("plugin:dialog|open")->reply.value(), "dialog");
  for (const char* name : {"plugin:dialog|message", "plugin:dialog|save", "plugin:window|close",
                           "plugin:window|inner_size", "plugin:unknown|thing"}) {
    // Other plugin commands, including unknown ones, are refused by the ACL; framework_calls_ then
    // shows they never reached the framework handler.
    EXPECT_EQ(send(name)->reply.error(), std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_EQ(framework_calls_, std::vector<std::string>{"plugin:dialog|open"});
}

TEST_F(Router, RefusesEveryCommandOfARemoteOrigin) {
  for (const char* name : {"scan_raws", "copy_raws", "no_such", "plugin:dialog|open"}) {
    // A remote origin is refused with the ACL text even for the app's own command and an unknown
    // name, so it never sees "not found".
    EXPECT_EQ(send(name, CallOrigin::remote)->reply.error(), std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_TRUE(framework_calls_.empty());
}

TEST_F(Router, DropsACallWithAWrongKeyWithoutAReplyAndWithOneLine) {
  // The key must match exactly: an empty key, a key with one letter's case changed, and a key with
  // one extra character are all dropped.
  for (const char* key : {"", "0123456789abcdefghiJ", "0123456789abcdefghij0"}) {
    testing::internal::CaptureStderr();
    // The name carries a newline, so the single logged line shows the name is not written out raw.
    auto outcome = send("scan_raws\nforged line", CallOrigin::local, key);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome->replied);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("wrong bridge key"), std::string::npos);
    // The reply channel is kept, so the page's promise stays pending.
    EXPECT_EQ(outcome.use_count(), 2);
  }
}

TEST_F(Router, KeepsOnlyTheLatestDroppedReplies) {
  std::vector<std::shared_ptr<Outcome>> outcomes;
  testing::internal::CaptureStderr();
  // 1000 wrong-key calls each log one line. The router keeps the reply callbacks of only the
  // latest DROPPED_REPLIES_KEPT and releases the older ones.
  for (int i = 0; i < 1000; ++i) outcomes.push_back(send("scan_raws", CallOrigin::local, "wrong"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1000);
  std::size_t kept = 0;
  for (const auto& outcome : outcomes) {
    EXPECT_FALSE(outcome->replied);
    if (outcome.use_count() == 2) ++kept;
  }
  EXPECT_EQ(kept, CallRouter::DROPPED_REPLIES_KEPT);
  EXPECT_LT(CallRouter::DROPPED_REPLIES_KEPT, 1000u);
  // The kept ones are the latest.
  EXPECT_EQ(outcomes.back().use_count(), 2);
  EXPECT_EQ(outcomes.front().use_count(), 1);
}

TEST(PermissionTable, NeedsCommandWindowAndOriginToMatch) {
  auto table = app::page_permissions();
  EXPECT_TRUE(table.allows("plugin:dialog|open", "main", CallOrigin::local));
  EXPECT_FALSE(table.allows("plugin:dialog|open", "other", CallOrigin::local));
  EXPECT_FALSE(table.allows("plugin:dialog|open", "main", CallOrigin::remote));
  EXPECT_FALSE(table.has_app_manifest);
  // A denied entry overrides the grant for the same command, window and origin.
  table.denied.push_back("plugin:dialog|open");
  EXPECT_FALSE(table.allows("plugin:dialog|open", "main", CallOrigin::local));
}

}  // namespace
}  // namespace mirvo::bridge
