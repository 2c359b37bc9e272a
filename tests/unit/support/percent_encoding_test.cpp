/*
 * Tests percent_encode with the path-segment set, percent_decode, form::encode_component and the
 * escaping that url::parse applies to each part of a URL. Decoding turns a %XX of either letter
 * case into its byte and leaves a malformed escape, and a plus sign, as written. The last test
 * sends each of the 256 single bytes through every caller and builds the expected text from that
 * caller's list of escaped printable characters.
 */
#include "support/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/form_urlencoded.hpp"
#include "support/url.hpp"

namespace mirvo::support {
namespace {

TEST(PercentEncoding, SegmentTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only letters, digits and "-_.~" pass unchanged, "." included even as "..". A multi-byte
  // character is escaped byte by byte in upper-case hex.
  const Case cases[] = {
      {"1AbC-9_x.y~z", "1AbC-9_x.y~z"},
      {"", ""},
      {" a b ", "%20a%20b%20"},
      {"a/b", "a%2Fb"},
      {"?#%&=+", "%3F%23%25%26%3D%2B"},
      {"..", ".."},
      {"ş", "%C5%9F"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, in_path_segment_set), c.out) << c.in;
}

TEST(PercentDecoding, EscapesOfEitherCaseAndMalformedOnesAsTheyAre) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In "%%41" the first percent has no two hex digits after it, so it stays as written, and the
  // scan goes on at the next percent.
  const Case cases[] = {
      {"a%2Fb%2fc", "a/b/c"},
      {"%c3%BC", "\xc3\xbc"},
      {"%00%ff", std::string("\x00\xff", 2)},
      {"%%41", "%A"},
      {"%4", "%4"},
      {"%", "%"},
      {"x%41", "xA"},
      {"%zz%4g%g4", "%zz%4g%g4"},
      {"+%2B", "++"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Parses before + text + after and returns one member of the result, chosen by pointer to member.
// A refusal comes back as "refused: " plus the error, so it shows as a mismatch in the message and
// does not end the test.
std::string url_part(std::string_view before, std::string_view after, std::string url::Url::*part,
                     std::string_view text) {
  auto parsed = url::parse(std::string(before) + std::string(text) + std::string(after));
  return parsed ? (*parsed).*part : "refused: " + parsed.error();
}

// Like url_part, for the optional query or fragment, always with "z" appended; an absent part
// reads as "(none)".
std::string url_tail(std::string_view before, std::optional<std::string> url::Url::*part, std::string_view text) {
  auto parsed = url::parse(std::string(before) + std::string(text) + "z");
  return parsed ? ((*parsed).*part).value_or("(none)") : "refused: " + parsed.error();
}

// Every byte through every encoding caller. Controls, DEL and non-ASCII
// bytes are encoded by all of them; of the printable ASCII characters each
// encodes those listed (a space as "+" where said). Bytes a URL's own
// grammar reads (separators, dropped tabs and line breaks) are left out of
// that caller's rows.
TEST(PercentEncoding, EveryByteThroughEachCaller) {
  struct Caller {
    const char* name;
    std::function<std::string(std::string_view)> encode;
    std::string_view printable_encoded;
    bool space_as_plus = false;
    // Bytes that the URL grammar itself takes in that position; this caller skips them.
    std::string_view structural = "";
    std::string_view before = "";  // what the caller's output starts and ends with
    std::string_view after = "";
  };
  const Caller callers[] = {
      {"path segment", [](std::string_view s) { return percent_encode(s, in_path_segment_set); },
       " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}"},
      {"form component", [](std::string_view s) { return form::encode_component(s); },
       " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~", true},
      {"special path", [](std::string_view s) { return url_part("http://h/a", "z", &url::Url::path, s); },
       " \"#<>?^`{}", false, "\t\n\r/\\?#", "/a", "z"},
      {"special query", [](std::string_view s) { return url_tail("http://h/?a", &url::Url::query, s); },
       " \"#<>'", false, "\t\n\r#", "a", "z"},
      {"query", [](std::string_view s) { return url_tail("foo://h/?a", &url::Url::query, s); }, " \"#<>", false,
       "\t\n\r#", "a", "z"},
      {"fragment", [](std::string_view s) { return url_tail("http://h/#a", &url::Url::fragment, s); }, " \"<>`",
       false, "\t\n\r", "a", "z"},
      {"user name", [](std::string_view s) { return url_part("http://a", "z:p@h/", &url::Url::username, s); },
       " \"#<>?^`{}/:;=@[\\]|", false, "\t\n\r:/\\?#", "a", "z"},
      {"password", [](std::string_view s) { return url_part("http://u:a", "z@h/", &url::Url::password, s); },
       " \"#<>?^`{}/:;=@[\\]|", false, "\t\n\r/\\?#", "a", "z"},
      {"opaque path", [](std::string_view s) { return url_part("foo:a", "z", &url::Url::path, s); }, "", false,
       "\t\n\r?#", "a", "z"},
  };
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const auto& caller : callers) {
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      // A structural byte changes how the URL splits ("?" ends the path, for one), so no
      // expectation for the single part holds.
      if (caller.structural.find(c) != std::string_view::npos) continue;
      const bool printable = byte >= 0x20 && byte < 0x7F;
      std::string expected;
      if (c == ' ' && caller.space_as_plus) {
        expected = "+";
      } else if (!printable || caller.printable_encoded.find(c) != std::string_view::npos) {
        // The two hex digits come from the high and low nibbles: byte 200 gives 200 >> 4 = 12 and
        // 200 & 0xF = 8, so "%C8".
        expected = {'%', hex[byte >> 4], hex[byte & 0xF]};
      } else {
        expected = std::string(1, c);
      }
      // The URL callers return the whole part, so the text wrapped around the byte is added back:
      // for the special path, byte 'a' gives "/aaz".
      expected = std::string(caller.before) + expected + std::string(caller.after);
      EXPECT_EQ(caller.encode(std::string(1, c)), expected) << caller.name << ", byte " << byte;
    }
  }
}

}  // namespace
}  // namespace mirvo::support
