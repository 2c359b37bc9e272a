#include "frame/bridge_message.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "app/page_permissions.hpp"
#include "bridge/argument_readers.hpp"
#include "bridge/call_router.hpp"

namespace mirvo::frame {
namespace {

// The bridge script's message around an `args` text (as JSON.stringify writes it).
std::string message(std::string_view args_field) {
  return R"({"command":"scan_raws","key":"k","href":"mirvo://studio.localhost/",)" + std::string(args_field) + "}";
}

std::string args_of(std::string_view args_text) {
  return message(R"("args":)" + json::dump(json::Json(std::string(args_text))));
}

// What the first argument read of the call answers.
std::string first_read(const BridgeMessage& read) {
  auto names = bridge::read_string_list_arg(read.body, "scan_raws", "selectedBaseFilenames");
  return names ? "read" : names.error();
}

TEST(BridgeMessage, ReadsNameKeyPageAndArguments) {
  auto read = read_bridge_message(args_of(R"({"selectedBaseFilenames":["a"]})"));
  EXPECT_EQ(read.name, "scan_raws");
  EXPECT_EQ(read.key, "k");
  EXPECT_EQ(read.href, "mirvo://studio.localhost/");
  EXPECT_EQ(first_read(read), "read");
  auto bytes = read_bridge_message(message(R"("bytes":[0,255])"));
  EXPECT_EQ(std::get<bridge::RawBytes>(bytes.body), (bridge::RawBytes{0, 255}));
}

TEST(BridgeMessage, ArgumentsThatCannotBeReadStillMakeACallWithItsKey) {
  const std::string prefix = "invalid args `selectedBaseFilenames` for command `scan_raws`: ";
  const struct {
    std::string text;
    std::string answer;  // the first argument read's refusal
  } cases[] = {
      // JSON.stringify writes a lone surrogate as an escape strict JSON refuses.
      {args_of(R"({"selectedBaseFilenames":["\ud800"]})"), prefix + "parse error at line 1, column 34: syntax error while parsing value - invalid string: surrogate"},
      {args_of(R"({"selectedBaseFilenames":[],"selectedBaseFilenames":[]})"),
       prefix + "duplicate field `selectedBaseFilenames`"},
      {args_of(R"({"a":)" + std::string(60'000, '[') + std::string(60'000, ']') + R"(,"b":1})"),
       prefix + "parse error at line 1, column 517: nesting deeper than 512 levels"},
      {message(R"("nothing":1)"), prefix + "missing field `args`"},
      {message(R"("args":{})"), prefix + "invalid type: a map, expected a string"},
      {message(R"("bytes":[1,256])"), prefix + "invalid type: integer `256`, expected u8"},
      // Byte values are compared at their full width, never wrapped to 32 bits.
      {message(R"("bytes":[4294967296])"), prefix + "invalid type: integer `4294967296`, expected u8"},
      {message(R"("bytes":[4294967551])"), prefix + "invalid type: integer `4294967551`, expected u8"},
  };
  for (const auto& c : cases) {
    auto read = read_bridge_message(c.text);
    EXPECT_EQ(read.key, "k") << c.answer;
    EXPECT_EQ(read.name, "scan_raws");
    EXPECT_TRUE(first_read(read).starts_with(c.answer)) << first_read(read);
  }
}

TEST(BridgeMessage, WithoutAReadableKeyTheCallHasNone) {
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  for (const std::string& text : {std::string("not json"), std::string("[]"), std::string(R"({"command":"scan_raws"})"),
                                  std::string(R"({"command":"scan_raws","key":5,"args":"{}"})"),
                                  R"({"a":)" + deep + R"(,"command":"scan_raws","key":"k","args":"{}"})"}) {
    auto read = read_bridge_message(text);
    EXPECT_EQ(read.key, "") << text.substr(0, 60);
  }
}

// A message past the limit is not read whole: its call keeps name and key
// and is refused with the reason; one at the limit is read as any other.
// (Blanks make up the length: reading them costs little.)
TEST(BridgeMessage, AMessagePastTheLimitIsRefusedByItsHead) {
  constexpr std::size_t limit = MAX_BRIDGE_MESSAGE_BYTES;
  const std::string call = args_of(R"({"selectedBaseFilenames":["a"]})");
  auto of_length = [](std::string text, std::size_t length) {
    text.insert(text.size() - 1, length - text.size(), ' ');
    return text;
  };
  auto at_limit = read_bridge_message(of_length(call, limit));
  EXPECT_EQ(first_read(at_limit), "read");
  auto past = read_bridge_message(of_length(call, limit + 1));
  EXPECT_EQ(past.key, "k");
  EXPECT_EQ(past.name, "scan_raws");
  EXPECT_EQ(past.href, "mirvo://studio.localhost/");
  EXPECT_EQ(first_read(past),
            "invalid args `selectedBaseFilenames` for command `scan_raws`: bridge message of 67108865 bytes, longer "
            "than the limit of 67108864 bytes");
  // Only a head the bridge script writes is looked for.
  for (const std::string& text : {std::string(R"({"args":"{}","command":"scan_raws","key":"k"})"),
                                  std::string(R"({"command":"scan_raws","key":"k","key":"k","args":"{}"})")}) {
    EXPECT_EQ(read_bridge_message(of_length(text, limit + 1)).key, "") << text;
  }
}

// JSON.stringify writes a lone surrogate of the name as an escape strict
// JSON refuses; the call keeps its key and is refused as not found.
TEST(BridgeMessage, ANameWithALoneSurrogateIsReadWithItsKeyAndRefusedNotFound) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string command;  // as written in the message
    std::string name;     // as read
  } cases[] = {
      {R"(\ud800)", replacement},
      {R"(scan_raws\uDC00)", "scan_raws" + replacement},
      {R"(\ud83d\ude00\ud83d)", "\U0001F600" + replacement},  // a pair stays, the lone one goes
      {R"(\ud83dx)", replacement + "x"},
  };
  const std::string key = "0123456789abcdefghij";
  bridge::CallRouter router(key, app::page_permissions(), nullptr, [](bridge::CommandCall&) { return false; });
  for (const auto& c : cases) {
    auto read = read_bridge_message(R"({"command":")" + c.command + R"(","key":")" + key +
                                    R"(","href":"mirvo://studio.localhost/","args":"[\"\\ud800\"]"})");
    EXPECT_EQ(read.name, c.name) << c.command;
    EXPECT_EQ(read.key, key) << c.command;
    EXPECT_TRUE(std::holds_alternative<bridge::UnreadableArgs>(read.body)) << "the arguments are read unchanged";
    std::optional<bridge::CommandReply> reply;
    router.receive(bridge::CommandCall{.name = read.name,
                                       .body = std::move(read.body),
                                       .key = read.key,
                                       .window = "main",
                                       .origin = bridge::CallOrigin::local,
                                       .reply = [&](bridge::CommandReply r) { reply = std::move(r); }});
    ASSERT_TRUE(reply.has_value()) << c.command;
    ASSERT_FALSE(reply->has_value());
    EXPECT_EQ(reply->error(), "Command " + c.name + " not found");
  }
}

}  // namespace
}  // namespace mirvo::frame
