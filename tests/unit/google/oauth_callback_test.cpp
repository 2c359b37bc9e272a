/*
 * Tests the loopback OAuth callback: the exact HTML reply pages, and how wait_for_oauth_callback
 * turns one request's query into a code or an error text. It also covers the read size limit, the
 * read and accept timeouts, and the rule that only the first connection is handled. Wait binds a
 * listener on an OS-chosen port and runs the wait on its own thread. Each test connects with
 * exchange_raw, collects the future's result, and then uses port_accepts to check that the
 * listener has been closed.
 */
#include "google/oauth_callback.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

using testing::exchange_raw;
using testing::port_accepts;

// The state the wait expects; it is 43 characters long, which the read-limit test relies on.
const std::string kState = "expected_state-0123456789abcdefghijklmnopqr";

// Returns everything after the first blank line, which is the page body of a well-formed reply.
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// A listener and its wait on a thread of its own, as the command runs it.
struct Wait {
  std::uint16_t port = 0;
  std::future<std::expected<std::string, std::string>> result;

  explicit Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Port 0 lets the OS pick a free port, so cases run in sequence do not collide.
    auto listener = net::TcpListener::bind("127.0.0.1", 0).value();
    port = listener.local_port().value();
    // The lambda is mutable so the captured listener can be moved again into
    // wait_for_oauth_callback.
    result = std::async(std::launch::async, [listener = std::move(listener), timeout]() mutable {
      return wait_for_oauth_callback(std::move(listener), kState, timeout);
    });
  }
};

// The reply page's template, {title} twice and {text} once.
std::string page_from_template(std::string_view title, std::string_view text) {
  std::string page =
      "<!doctype html><html lang=\"tr\"><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
      "<title>{title}</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f3f1ea;"
      "color:#20251f;font-family:-apple-system,BlinkMacSystemFont,sans-serif}main{max-width:560px;padding:56px;"
      "text-align:center}b{display:grid;place-items:center;width:56px;height:56px;margin:0 auto 24px;"
      "border-radius:50%;background:#303a31;color:white;font:28px Georgia,serif}h1{font:38px Georgia,serif}"
      "p{color:#687066;line-height:1.7}</style><main><b>M</b><h1>{title}</h1><p>{text}</p></main></html>";
  // The fixed part is the template's length minus two "{title}" markers of 7 bytes and one
  // "{text}" marker of 6 bytes.
  EXPECT_EQ(page.size() - 2 * 7 - 6, 590u);  // the fixed part
  // Each pass searches from the start again, which ends only because the titles contain no
  // "{title}".
  for (std::size_t at; (at = page.find("{title}")) != std::string::npos;) page.replace(at, 7, title);
  page.replace(page.find("{text}"), 6, text);
  return page;
}

TEST(GoogleOAuthCallback, ReplyPagesAreExact) {
  auto success = oauth_callback_page(CallbackOutcome::success);
  auto failure = oauth_callback_page(CallbackOutcome::failure);
  // Sizes are in bytes: each body is 590 plus twice its title's UTF-8 length plus its text's, and
  // the non-ASCII letters count two bytes each.
  EXPECT_EQ(body_of(success).size(), 746u);
  EXPECT_EQ(body_of(failure).size(), 741u);
  EXPECT_EQ(success.substr(0, success.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 746\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(failure.substr(0, failure.find("\r\n\r\n") + 4),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 741\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(body_of(success),
            page_from_template("Mirvo bağlantısı tamamlandı",
                               "Google Drive bağlantısı tamamlandı. Bu pencereyi kapatıp Mirvo Studio'ya dönebilirsiniz."));
  EXPECT_EQ(body_of(failure),
            page_from_template("Mirvo bağlantısı tamamlanamadı",
                               "Google Drive izni tamamlanamadı. Mirvo Studio'ya dönüp yeniden deneyebilirsiniz."));
  EXPECT_TRUE(body_of(success).starts_with(
      "<!doctype html><html lang=\"tr\"><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Mirvo bağlantısı tamamlandı</title><style>body{margin:0;"));
  EXPECT_TRUE(body_of(failure).ends_with(
      "<main><b>M</b><h1>Mirvo bağlantısı tamamlanamadı</h1><p>Google Drive izni tamamlanamadı. Mirvo Studio'ya dönüp "
      "yeniden deneyebilirsiniz.</p></main></html>"));
}

struct CallbackCase {
  std::string name;
  std::string request;
  std::expected<std::string, std::string> outcome;
  // An empty reply_start also requires the whole reply to be empty.
  std::string reply_start;  // "" = closed without a reply
};

TEST(GoogleOAuthCallback, AnswersOneRequestByItsQuery) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string bad = "HTTP/1.1 400 Bad Request\r\n";
  const std::string security = "Google OAuth güvenlik doğrulaması başarısız oldu.";
  // The cases show several rules. The path is ignored, and bare LF line ends are accepted. A later
  // code overrides an earlier one, and an empty code still counts. Percent and plus decoding
  // applies, while a bad escape like %zz stays literal. An error outranks a code. A missing,
  // wrong, or fragment-hidden state gets a 400, and a request without code or error is closed with
  // no reply.
  const std::vector<CallbackCase> cases = {
      {"code", "GET /oauth/callback?state=" + kState + "&code=4/0Ab HTTP/1.1\r\nHost: x\r\n\r\n", "4/0Ab", ok},
      {"any path, bare LF", "GET /favicon.ico?code=c1&state=" + kState + " HTTP/1.1\nHost: x\n\n", "c1", ok},
      {"later code wins", "GET /oauth/callback?code=first&state=" + kState + "&code=second HTTP/1.1\r\n\r\n", "second", ok},
      {"empty code", "GET /oauth/callback?state=" + kState + "&code= HTTP/1.1\r\n\r\n", "", ok},
      {"decoded values", "GET /cb?state=" + kState + "&code=4%2F0A+b%C5%9F%zz HTTP/1.1\r\n\r\n", "4/0A bş%zz", ok},
      {"error beats code", "GET /cb?code=c&state=" + kState + "&error=access_denied HTTP/1.1\r\n\r\n",
       std::unexpected("Google Drive izni verilmedi: access_denied"), bad},
      {"encoded error", "GET /cb?error=access%5Fdenied+now&state=" + kState + " HTTP/1.1\r\n\r\n",
       std::unexpected("Google Drive izni verilmedi: access_denied now"), bad},
      {"wrong state", "GET /cb?code=c&state=other HTTP/1.1\r\n\r\n", std::unexpected(security), bad},
      {"missing state", "GET /cb?code=c HTTP/1.1\r\n\r\n", std::unexpected(security), bad},
      {"no query", "GET /oauth/callback HTTP/1.1\r\n\r\n", std::unexpected(security), bad},
      {"fragment is not query", "GET /cb?code=c#&state=" + kState + " HTTP/1.1\r\n\r\n", std::unexpected(security), bad},
      {"request line cut inside the state", "GET /cb?code=c&state=" + kState.substr(0, 20),
       std::unexpected(security), bad},
      {"neither code nor error", "GET /cb?state=" + kState + "&scope=x HTTP/1.1\r\n\r\n",
       std::unexpected("Google yetkilendirme kodu dönmedi."), ""},
      {"one piece only", "GET\r\nHost: x\r\n\r\n", std::unexpected("Google OAuth yanıtı geçersiz."), ""},
      {"empty line", "\r\nGET /cb?code=c HTTP/1.1\r\n\r\n", std::unexpected("Google OAuth yanıtı geçersiz."), ""},
  };
  // Each case gets a fresh listener, since a wait handles one connection and then closes.
  for (const auto& c : cases) {
    Wait wait;
    auto reply = exchange_raw(wait.port, c.request);
    auto outcome = wait.result.get();
    EXPECT_EQ(outcome, c.outcome) << c.name;
    ASSERT_TRUE(reply) << c.name;
    EXPECT_TRUE(reply->starts_with(c.reply_start)) << c.name << ": " << reply->substr(0, 40);
    if (c.reply_start.empty()) EXPECT_EQ(*reply, "") << c.name;
    EXPECT_FALSE(port_accepts(wait.port)) << c.name;
  }
}

// With start at 19 bytes and tail at 50 bytes, the padding is 8123 bytes for 8192 and 8124 bytes
// for 8193. In the longer request the read stops one byte short of the state's end.
TEST(GoogleOAuthCallback, ReadsAtMostItsLimitInOneReceive) {
  // The request line is padded so that the state's last character is byte
  // 8,192 (read whole) or byte 8,193 (cut off by the read limit). Nothing
  // follows it, so a whole read leaves no unread bytes behind.
  for (std::size_t state_end : {std::size_t{8192}, std::size_t{8193}}) {
    std::string start = "GET /cb?code=c&pad=";
    std::string tail = "&state=" + kState;
    std::string request = start + std::string(state_end - start.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(request.size(), state_end);
    Wait wait;
    auto reply = exchange_raw(wait.port, request);
    auto outcome = wait.result.get();
    // At exactly the limit the whole state arrives and the code "c" is returned; one byte more
    // truncates the state, so it no longer matches.
    if (state_end == OAUTH_CALLBACK_READ_LIMIT) {
      EXPECT_EQ(outcome, "c");
      EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\n"));
    } else {
      // The byte left unread may reset the connection before the page arrives.
      EXPECT_EQ(outcome, std::unexpected(std::string("Google OAuth güvenlik doğrulaması başarısız oldu.")));
    }
  }
  EXPECT_EQ(OAUTH_CALLBACK_READ_LIMIT, 8192u);
}

TEST(GoogleOAuthCallback, TargetThatIsNoAddressIsRefusedWithoutReply) {
  Wait wait;
  // Port 99999 cannot be parsed as an address, so the wait fails with a detailed error and closes
  // without writing a reply.
  auto reply = exchange_raw(wait.port, "GET :99999/cb?code=c HTTP/1.1\r\n\r\n");
  auto outcome = wait.result.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("OAuth dönüş adresi okunamadı: ")) << outcome.error();
  EXPECT_GT(outcome.error().size(), std::string("OAuth dönüş adresi okunamadı: ").size());
  EXPECT_EQ(reply, "");
}

TEST(GoogleOAuthCallback, ClosedConnectionIsAnInvalidReply) {
  Wait wait;
  // Shutting the write side with nothing sent gives the listener end-of-file before any request
  // line.
  auto reply = exchange_raw(wait.port, "", /*shut_down_after=*/true);
  EXPECT_EQ(wait.result.get(), std::unexpected(std::string("Google OAuth yanıtı geçersiz.")));
  EXPECT_EQ(reply, "");
  EXPECT_FALSE(port_accepts(wait.port));
}

TEST(GoogleOAuthCallback, SilentConnectionTimesOutItsReadAfterThreeSeconds) {
  Wait wait;
  auto started = std::chrono::steady_clock::now();
  // The client connects but sends nothing, on its own thread, so the listener's read timeout is
  // what ends the wait.
  auto reply = std::async(std::launch::async, [&] { return exchange_raw(wait.port, ""); });
  auto outcome = wait.result.get();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome, std::unexpected(std::string("OAuth yanıtı okunamadı: Resource temporarily unavailable (os error 11)")));
  // The bounds allow 100 ms early and 1.5 s late around the 3-second read timeout.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_EQ(OAUTH_CALLBACK_READ_TIMEOUT, std::chrono::seconds(3));
  EXPECT_EQ(reply.get(), "");
  EXPECT_FALSE(port_accepts(wait.port));
}

TEST(GoogleOAuthCallback, NobodyArrivesBeforeTheDeadline) {
  // A 400 ms deadline with no client arriving exercises the accept timeout without waiting the
  // full default.
  Wait wait(std::chrono::milliseconds(400));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.result.get(),
            std::unexpected(std::string("Google Drive bağlantısı zaman aşımına uğradı. Yeniden deneyin.")));
  auto took = std::chrono::steady_clock::now() - started;
  // Accepting is polled, so the wait may overshoot the deadline by up to one poll interval; 200 ms
  // more is slack for scheduling.
  EXPECT_LT(took, std::chrono::milliseconds(400) + OAUTH_ACCEPT_POLL_INTERVAL + std::chrono::milliseconds(200));
  EXPECT_FALSE(port_accepts(wait.port));
  EXPECT_EQ(OAUTH_CALLBACK_TIMEOUT, std::chrono::seconds(300));
}

TEST(GoogleOAuthCallback, OnlyTheFirstConnectionIsHandled) {
  Wait wait;
  // The first connection, carrying a bad state, ends the wait.
  auto first = exchange_raw(wait.port, "GET /cb?state=bad HTTP/1.1\r\n\r\n");
  EXPECT_EQ(wait.result.get(), std::unexpected(std::string("Google OAuth güvenlik doğrulaması başarısız oldu.")));
  // The later connection carries a correct state but cannot connect at all, because the listener
  // closed after the first.
  EXPECT_EQ(exchange_raw(wait.port, "GET /cb?state=" + kState + "&code=c HTTP/1.1\r\n\r\n"), std::nullopt);
}

}  // namespace
}  // namespace mirvo::google
