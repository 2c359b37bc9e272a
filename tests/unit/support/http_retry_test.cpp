/*
 * Checks send_with_retry together with a PeerOutage that all senders to one peer share. The
 * PeerOutage's clock runs while faults keep coming, an answer stops it, and it declares the peer
 * down after the outage limit. busy makes a 503 the only passing status. The tests also parse
 * Retry-After values, waiting for one and refusing one past the outage limit, and drive failed,
 * answered and down by hand.
 */
#include "support/http_retry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>

#include "unit/loopback_http.hpp"

namespace mirvo::http {
namespace {

using mirvo::testing::LoopbackServer;
using mirvo::testing::ReceivedRequest;
using mirvo::testing::Reply;
using namespace std::chrono_literals;

// Delays start at 20 ms and rise to at most 80 ms; the 10 s outage limit is far beyond what these
// tests wait.
const RetryPolicy QUICK{.first_delay = 20ms, .max_delay = 80ms, .outage_limit = 10s};

// Only 503 counts as passing, so 404 and 500 are lasting answers.
bool busy(const Response& response) { return response.status == 503; }

Client client() {
  auto made = Client::create({.total_timeout = 5s});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

TEST(HttpRetry, RetryAfterInSecondsOrAsADate) {
  // Builds a response whose only header is the given Retry-After.
  auto with = [](std::string value) {
    Response response;
    response.headers.push_back({"Retry-After", std::move(value)});
    return retry_after(response);
  };
  EXPECT_EQ(with("3"), std::chrono::milliseconds(3000));
  EXPECT_EQ(with("0"), std::chrono::milliseconds(0));
  EXPECT_EQ(with("soon"), std::nullopt);
  // Values that are not a number, or are negative, give no wait, just as a missing header does.
  EXPECT_EQ(with("-1"), std::nullopt);
  EXPECT_EQ(retry_after(Response{}), std::nullopt);
  // A date ten seconds ahead.
  std::time_t later = std::time(nullptr) + 10;
  char date[64];
  // The date is formatted as an HTTP-date in GMT; whole seconds and the time taken put the wait
  // between 8 and 10 s.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  auto wait = with(date);
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, 8000ms);
  EXPECT_LE(*wait, 10000ms);
  // A date in the past gives a wait of zero.
  EXPECT_EQ(with("Thu, 01 Jan 1970 00:00:01 GMT"), std::chrono::milliseconds(0));
}

// Passing faults are sent again until an answer comes, however many it
// takes; a lasting answer is the outcome at once.
TEST(HttpRetry, PassingFaultsAreSentAgainLastingOnesAreNot) {
  std::atomic<int> sent{0};
  std::atomic<int> faults_left{0};
  std::atomic<int> status{503};
  LoopbackServer server([&](const ReceivedRequest&) {
    ++sent;
    // Post-decrement compares the old value, so exactly `faults` requests get the status and the
    // next one gets 200.
    if (faults_left-- > 0) return Reply{.status = status};
    return Reply{.body = "ok"};
  });
  const Request request{.url = server.base_url() + "/x"};
  const struct {
    int faults;
    int status;
    int sent;
    long outcome;
  } cases[] = {
      {2, 503, 3, 200},  // passes after two
      {12, 503, 13, 200},  // no count of attempts ends the retries
      {1, 404, 1, 404},  // lasting
      {1, 500, 1, 500},  // not passing for this peer
  };
  for (const auto& c : cases) {
    // A fresh peer for each case keeps one case's outage clock out of the next.
    PeerOutage peer(QUICK, busy);
    sent = 0, faults_left = c.faults, status = c.status;
    // Twelve faults at up to 80 ms each fit well inside 10 s, so they still end in 200 after 13
    // sends.
    auto outcome = send_with_retry(client(), request, peer);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, c.outcome) << c.faults << " x " << c.status;
    EXPECT_EQ(sent, c.sent) << c.faults << " x " << c.status;
  }
}

// A request that alone keeps meeting passing faults while its peer answers
// others is sent again for the outage limit, then ends with its last fault;
// the peer is not down.
TEST(HttpRetry, ARequestFailingAloneEndsAfterTheOutageLimit) {
  std::atomic<int> sent{0};
  LoopbackServer server([&](const ReceivedRequest& r) {
    if (r.target == "/busy") {
      ++sent;
      return Reply{.status = 503};
    }
    return Reply{.body = "ok"};
  });
  PeerOutage peer(RetryPolicy{.first_delay = 20ms, .max_delay = 40ms, .outage_limit = 500ms}, busy);
  auto http = client();
  std::atomic<bool> done{false};
  // This sender keeps "/fine" answered every 30 ms, so the peer answers others while "/busy" keeps
  // failing.
  auto others = std::async(std::launch::async, [&] {
    while (!done) {
      EXPECT_TRUE(send_with_retry(http, Request{.url = server.base_url() + "/fine"}, peer).has_value());
      std::this_thread::sleep_for(30ms);
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto outcome = send_with_retry(http, Request{.url = server.base_url() + "/busy"}, peer);
  auto took = std::chrono::steady_clock::now() - start;
  done = true;
  others.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, 503);
  // The lone request is retried for at least the 500 ms limit and then ends with its own 503.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
  EXPECT_GT(sent, 5);
  // Answers to the other sender keep the peer from being declared down.
  EXPECT_FALSE(peer.down().has_value());
}

TEST(HttpRetry, ARetryAfterIsWaitedForAndOneBeyondTheOutageLimitEndsTheRetries) {
  std::atomic<int> sent{0};
  std::string retry_after_value = "1";
  LoopbackServer server([&](const ReceivedRequest&) {
    // Only the first request gets a 503 with Retry-After; every later one gets 200.
    if (sent++ == 0) return Reply{.status = 503, .headers = {{"Retry-After", retry_after_value}}};
    return Reply{.body = "ok"};
  });
  PeerOutage peer(QUICK, busy);
  auto start = std::chrono::steady_clock::now();
  auto outcome = send_with_retry(client(), Request{.url = server.base_url() + "/x"}, peer);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, 200);
  // The wait of at least 1 s is longer than the 80 ms max_delay, so the Retry-After replaced the
  // backoff.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);

  sent = 0;
  // 3600 s is beyond the 10 s outage limit, so the 503 is returned at once, after one send.
  retry_after_value = "3600";
  auto refused = send_with_retry(client(), Request{.url = server.base_url() + "/x"}, peer);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(sent, 1);
}

// A peer that fails every request of every sender for the outage limit is
// down: the senders waiting end with its last fault, later ones send nothing.
TEST(HttpRetry, APeerThatStaysDownEndsEverySenderTogether) {
  std::atomic<int> sent{0};
  LoopbackServer server([&](const ReceivedRequest&) {
    ++sent;
    // Every connection is reset, which surfaces as TransportFault::dropped.
    return Reply{.mode = Reply::Mode::reset_connection};
  });
  PeerOutage peer(RetryPolicy{.first_delay = 20ms, .max_delay = 100ms, .outage_limit = 600ms}, busy);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Outcome>> senders;
  auto http = client();
  // Four senders share one client and one peer at the same time.
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::async(std::launch::async,
                                 [&] { return send_with_retry(http, Request{.url = server.base_url() + "/x"}, peer); }));
  }
  for (auto& sender : senders) {
    auto outcome = sender.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().fault, TransportFault::dropped);
    EXPECT_TRUE(outcome.error().text.starts_with("error sending request for url (" + server.base_url() + "/x): "))
        << outcome.error().text;
  }
  // All four end together soon after the 600 ms limit, well under 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(peer.down().has_value());
  int before = sent;
  // Once the peer is down, a new request fails without reaching the server, so `sent` does not
  // change.
  auto later = send_with_retry(http, Request{.url = server.base_url() + "/y"}, peer);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(sent, before);
}

// An answer in the middle of the faults stops the outage clock.
TEST(HttpRetry, AnAnswerStopsTheOutageClock) {
  PeerOutage peer(RetryPolicy{.outage_limit = 300ms}, busy);
  Outcome fault = std::unexpected(TransportError{"reset", TransportFault::dropped});
  // The first fault starts the clock, and true means the sender should retry.
  EXPECT_TRUE(peer.failed(fault));
  std::this_thread::sleep_for(200ms);
  // The answer stops the clock, so the next fault starts it again from zero.
  peer.answered();
  EXPECT_TRUE(peer.failed(fault));
  std::this_thread::sleep_for(200ms);
  // Only about 200 ms have passed since the restart, under 300 ms; counted from the first fault it
  // would be about 400 ms.
  EXPECT_TRUE(peer.failed(fault));
  EXPECT_FALSE(peer.down().has_value());
  std::this_thread::sleep_for(150ms);
  // About 350 ms after the restart the limit is passed, so failed returns false and the peer is
  // down.
  EXPECT_FALSE(peer.failed(fault));
  EXPECT_TRUE(peer.down().has_value());
}

}  // namespace
}  // namespace mirvo::http
