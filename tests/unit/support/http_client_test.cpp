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

constexpr std::size_t LIMIT = 64 * 1024;

Client client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto made = Client::create({.total_timeout = timeout});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

// The body's size, or the error text of send.
std::string outcome(const LoopbackServer& server, std::size_t limit, std::string method = "GET") {
  auto response = client().send(Request{.method = std::move(method), .url = server.base_url() + "/x", .max_body_bytes = limit});
  if (!response) return response.error();
  return std::to_string(response->status) + ", " + std::to_string(response->body.size()) + " bytes";
}

// Every way a body can end, each at the limit and one byte past it, and
// peers that never end theirs: the body is cut where it passes the limit,
// an announcement past it is refused on the headers, before the body.
TEST(HttpClientBodyLimit, HoldsForEveryFramingOfTheBody) {
  const std::string over = "error sending request for url (URL/x): response body longer than the limit of 65536 bytes";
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
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, server.base_url());
    EXPECT_EQ(outcome(server, LIMIT), expected);
  }
}

TEST(HttpClientBodyLimit, AHeadRequestsAnnouncementIsNoBody) {
  LoopbackServer server([](const auto&) { return Reply{.announced_length = 1ull << 40}; });
  EXPECT_EQ(outcome(server, LIMIT, "HEAD"), "200, 0 bytes");
}

TEST(HttpClientBodyLimit, TheStatusIsKeptWhenTheBodyPassesTheLimit) {
  LoopbackServer server([](const auto&) {
    return Reply{.body = std::string(1024, 'a'), .mode = Mode::endless_body, .framing = Framing::chunked};
  });
  auto response = client().send_keeping_status(Request{.url = server.base_url() + "/x", .max_body_bytes = LIMIT});
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body_error.has_value());
  EXPECT_TRUE(response->body_error->ends_with("response body longer than the limit of 65536 bytes"))
      << *response->body_error;
}

// A body announced within a large limit cannot be held when memory is short:
// the request fails with its reason, and nothing unwinds through libcurl.
TEST(HttpClientBodyLimit, AnAnnouncedBodyThatMemoryCannotHoldFailsTheRequest) {
  LoopbackServer server([](const auto&) { return Reply{.body = "abc", .announced_length = 300u << 20}; });
  const std::string url = server.base_url() + "/x";
  auto answer = mirvo::testing::answer_of_child([&] {
    Client http = client();  // built before the limit: it is not what is measured
    if (!mirvo::testing::limit_address_space_growth(200l << 20)) ::_exit(3);
    auto response = http.send(Request{.url = url, .max_body_bytes = 512u << 20});
    return response ? std::string("read ") + std::to_string(response->body.size()) : response.error();
  });
  EXPECT_TRUE(answer.exited(0)) << "child status " << answer.status;
  EXPECT_EQ(answer.text, "error sending request for url (" + url + "): not enough memory for the response body");
}

}  // namespace
}  // namespace mirvo::http
