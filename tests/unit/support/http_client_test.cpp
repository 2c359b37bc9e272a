/*
 * Drives Client::exchange against a LoopbackServer whose Reply sets the status, framing, announced
 * length and how the body ends. The outcome helper turns every result into one string, so each
 * case compares with a single expected text. Body limits are checked for every framing, for HEAD
 * and for a short-memory child process, and header values are checked before anything is sent.
 */
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include "unit/child_process.hpp"
#include "unit/loopback_http.hpp"

namespace mirvo::http {
namespace {

using mirvo::testing::LoopbackServer;
using mirvo::testing::Reply;
using Framing = Reply::Framing;
using Mode = Reply::Mode;

// The limit is 65536 bytes, which is the number the expected messages quote.
constexpr std::size_t LIMIT = 64 * 1024;

Client client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // create reports failure as an error string, which is thrown here so that a test stops at once.
  auto made = Client::create({.total_timeout = timeout});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

// The body's size, or the transfer's error text.
std::string outcome(const LoopbackServer& server, std::size_t limit, std::string method = "GET") {
  // Each call uses a fresh client and asks for "/x".
  auto response = client().exchange(Request{.method = std::move(method), .url = server.base_url() + "/x", .max_body_bytes = limit});
  // There are three shapes of outcome: the transport error text, the body error, or "status, size
  // bytes".
  if (!response) return response.error().text;
  if (response->body_error) return *response->body_error;
  return std::to_string(response->status) + ", " + std::to_string(response->body.size()) + " bytes";
}

// Every way a body can end, each at the limit and one byte past it, and
// peers that never end theirs: the body is cut where it passes the limit,
// an announcement past it is refused on the headers, before the body.
TEST(HttpClientBodyLimit, HoldsForEveryFramingOfTheBody) {
  // This is expected where the bytes that arrive pass the limit and no announced length has
  // already refused the body.
  const std::string over = "error sending request for url (URL/x): response body longer than the limit of 65536 bytes";
  // 1ull << 40 is 1099511627776 bytes, refused from the headers even though the body never comes.
  const std::string announced =
      "error sending request for url (URL/x): response body of 1099511627776 bytes announced, longer than the limit "
      "of 65536 bytes";
  const struct {
    const char* name;
    Reply reply;
    std::string outcome;
  } cases[] = {
      {"length at the limit", Reply{.body = std::string(LIMIT, 'a')}, "200, 65536 bytes"},
      {"chunked at the limit", Reply{.body = std::string(LIMIT, 'a'), .framing = Framing::chunked}, "200, 65536 bytes"},
      {"no length, at the limit", Reply{.body = std::string(LIMIT, 'a'), .framing = Framing::until_close},
       "200, 65536 bytes"},
      {"length one past", Reply{.body = std::string(LIMIT + 1, 'a')},
       "error sending request for url (URL/x): response body of 65537 bytes announced, longer than the limit of 65536 "
       "bytes"},
      {"chunked one past", Reply{.body = std::string(LIMIT + 1, 'a'), .framing = Framing::chunked}, over},
      {"no length, one past", Reply{.body = std::string(LIMIT + 1, 'a'), .framing = Framing::until_close}, over},
      {"endless, no length", Reply{.body = std::string(4096, 'a'), .mode = Mode::endless_body, .framing = Framing::until_close},
       over},
      {"endless chunks", Reply{.body = std::string(4096, 'a'), .mode = Mode::endless_body, .framing = Framing::chunked},
       over},
      {"a terabyte announced, a few bytes sent, then silence", Reply{.body = "{}", .announced_length = 1ull << 40},
       announced},
      {"a terabyte announced, bytes without end",
       Reply{.body = std::string(4096, 'a'), .mode = Mode::endless_body, .announced_length = 1ull << 40}, announced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const auto&) { return c.reply; });
    std::string expected = c.outcome;
    // Only the first "URL" is replaced, and each expected text holds exactly one.
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, server.base_url());
    EXPECT_EQ(outcome(server, LIMIT), expected);
  }
}

TEST(HttpClientBodyLimit, AHeadRequestsAnnouncementIsNoBody) {
  // A HEAD answer announces 2^40 bytes, yet no body follows, so no limit applies.
  LoopbackServer server([](const auto&) { return Reply{.announced_length = 1ull << 40}; });
  EXPECT_EQ(outcome(server, LIMIT, "HEAD"), "200, 0 bytes");
}

TEST(HttpClientBodyLimit, TheStatusIsKeptWhenTheBodyPassesTheLimit) {
  LoopbackServer server([](const auto&) {
    return Reply{.body = std::string(1024, 'a'), .mode = Mode::endless_body, .framing = Framing::chunked};
  });
  // The body never ends, yet the exchange succeeds, keeps the 200 status, and reports the overflow
  // in body_error.
  auto response = client().exchange(Request{.url = server.base_url() + "/x", .max_body_bytes = LIMIT});
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body_error.has_value());
  EXPECT_TRUE(response->body_error->ends_with("response body longer than the limit of 65536 bytes"))
      << *response->body_error;
}

// A header value that could end its line is refused before anything is
// sent, whoever builds the request; a tab is a value's own character.
TEST(HttpClientHeaders, AValueWithALineBreakIsRefusedBeforeSending) {
  LoopbackServer server([](const auto&) { return Reply{.body = "ok"}; });
  const std::string url = server.base_url() + "/x";
  // These hold CR LF, a lone LF, a lone CR, a NUL (given an explicit length of 3 so it stays in
  // the string) and DEL. "a\x7f" "b" is split so that 'b' is not read as a further hex digit.
  for (const std::string& value : {std::string("Bearer token\r\nX-Injected: yes"), std::string("a\nb"), std::string("a\rb"),
                            std::string("a\0b", 3), std::string("a\x7f" "b")}) {
    SCOPED_TRACE(value);
    auto response = client().exchange(Request{.url = url, .headers = {{"apikey", "key"}, {"Authorization", value}}});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text, "error building request for url (" + url + "): invalid value for header `Authorization`");
    EXPECT_EQ(response.error().fault, TransportFault::other);
  }
  // No refused request reached the server.
  EXPECT_TRUE(server.requests().empty());
  // A tab is accepted and arrives unchanged, with no injected header.
  auto tab = client().exchange(Request{.url = url, .headers = {{"X-Note", "a\tb"}}});
  ASSERT_TRUE(tab.has_value()) << tab.error().text;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Note"), "a\tb");
  EXPECT_FALSE(server.requests()[0].header("X-Injected").has_value());
}

// A body announced within a large limit cannot be held when memory is short:
// the request fails with its reason, and nothing unwinds through libcurl.
TEST(HttpClientBodyLimit, AnAnnouncedBodyThatMemoryCannotHoldFailsTheRequest) {
  // The reply announces 300 MiB but sends only three bytes.
  LoopbackServer server([](const auto&) { return Reply{.body = "abc", .announced_length = 300u << 20}; });
  const std::string url = server.base_url() + "/x";
  // The lambda runs in a child process, and its returned text and exit status come back in
  // `answer`.
  auto answer = mirvo::testing::answer_of_child([&] {
    Client http = client();  // built before the limit: it is not what is measured
    // Address-space growth is capped at 200 MiB, below the announced 300 MiB, while the body limit
    // of 512 MiB does not refuse it. Exit code 3 marks a cap that could not be set and fails
    // exited(0).
    if (!mirvo::testing::limit_address_space_growth(200l << 20)) ::_exit(3);
    auto response = http.exchange(Request{.url = url, .max_body_bytes = 512u << 20});
    if (!response) return response.error().text;
    return response->body_error ? *response->body_error : std::string("read ") + std::to_string(response->body.size());
  });
  EXPECT_TRUE(answer.exited(0)) << "child status " << answer.status;
  EXPECT_EQ(answer.text, "error sending request for url (" + url + "): not enough memory for the response body");
}

}  // namespace
}  // namespace mirvo::http
