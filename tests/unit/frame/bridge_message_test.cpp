#include "frame/bridge_message.hpp"

#include <gtest/gtest.h>

namespace mirvo::frame {
namespace {

struct MessageCase {
  std::string name;
  std::string message;
  std::string key;  // "" = the router drops the call
  std::string href;
  std::variant<std::string, bridge::RawBytes> body;  // JSON text or bytes
};

// "bytes 0 1 255" for a bytes payload, the compact JSON text otherwise.
std::string body_text(const bridge::RawBytes& bytes) {
  std::string out = "bytes";
  for (auto byte : bytes) out += " " + std::to_string(byte);
  return out;
}
std::string body_text(const std::string& json_text) { return json_text; }
std::string body_text(const bridge::CallBody& body) {
  if (const auto* bytes = std::get_if<bridge::RawBytes>(&body)) return body_text(*bytes);
  return json::dump(std::get<json::Json>(body));
}

TEST(BridgeMessage, ReadsTheScriptsMessagesAndLeavesOthersWithoutAKey) {
  const std::string head = R"({"command":"scan_raws","key":"k1","href":"mirvo://studio.localhost/",)";
  const std::vector<MessageCase> cases = {
      {"args", head + R"("args":"{\"sourceDirectory\":\"/p\"}"})", "k1", "mirvo://studio.localhost/",
       R"({"sourceDirectory":"/p"})"},
      {"bytes", head + R"("bytes":[0,1,255]})", "k1", "mirvo://studio.localhost/", bridge::RawBytes{0, 1, 255}},
      {"bytes win over args", head + R"("bytes":[7],"args":"{}"})", "k1", "mirvo://studio.localhost/",
       bridge::RawBytes{7}},
      {"byte above 255", head + R"("bytes":[256]})", "", "mirvo://studio.localhost/", "{}"},
      {"byte of 2^32", head + R"("bytes":[4294967296]})", "", "mirvo://studio.localhost/", "{}"},
      {"byte of 2^32 + 255", head + R"("bytes":[1,4294967551]})", "", "mirvo://studio.localhost/", "{}"},
      {"negative byte", head + R"("bytes":[-1]})", "", "mirvo://studio.localhost/", "{}"},
      {"fractional byte", head + R"("bytes":[1.0]})", "", "mirvo://studio.localhost/", "{}"},
      {"args not JSON", head + R"("args":"{"})", "", "mirvo://studio.localhost/", "{}"},
      {"args not a text", head + R"("args":{}})", "", "mirvo://studio.localhost/", "{}"},
      {"neither args nor bytes", head + R"("x":1})", "", "mirvo://studio.localhost/", "{}"},
      {"no key", R"({"command":"scan_raws","href":"h","args":"{}"})", "", "", "{}"},
      {"key not a text", R"({"command":"scan_raws","key":1,"href":"h","args":"{}"})", "", "", "{}"},
      {"duplicate key", R"({"command":"scan_raws","key":"a","key":"b","href":"h","args":"{}"})", "", "", "{}"},
      {"not an object", R"(["scan_raws","k1"])", "", "", "{}"},
      {"not JSON", "scan_raws", "", "", "{}"},
  };
  for (const auto& c : cases) {
    bridge::CommandCall call;
    call.body = json::Json::object();
    std::string href;
    read_bridge_message(c.message, call, href);
    EXPECT_EQ(call.key, c.key) << c.name;
    EXPECT_EQ(href, c.href) << c.name;
    EXPECT_EQ(body_text(call.body), std::visit([](const auto& body) { return body_text(body); }, c.body)) << c.name;
  }
}

}  // namespace
}  // namespace mirvo::frame
