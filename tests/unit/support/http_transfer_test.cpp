// Transfers that carry large bodies over a slow link: cut off only when they
// stall, with a reason that says how far they got; what the client says of a
// failed connection; where redirects may lead.
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "unit/loopback_http.hpp"

namespace mirvo::http {
namespace {

using mirvo::testing::LoopbackServer;
using mirvo::testing::ReceivedRequest;
using mirvo::testing::Reply;
using namespace std::chrono_literals;

Client client(std::chrono::milliseconds total = 20s) {
  auto made = Client::create({.total_timeout = total, .connect_timeout = 5s});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Both directions, moving steadily for about twice the stall limit (and
// past the client's total time-out, which a stall limit replaces). The
// upload is large enough that socket buffers on both sides, which take its
// last megabytes at once, do not hide its pace.
TEST(HttpTransfer, ASteadyTransferIsNeverCutOff) {
  const std::string payload(16 << 20, 'p');
  LoopbackServer server([&](const ReceivedRequest& request) {
    return Reply{.body = request.method == "GET" ? payload : "stored"};
  });
  server.keep_request_bodies(false);
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    bool upload = std::string(method) == "POST";
    server.throttle_receiving(upload ? std::optional<std::size_t>(4 << 20) : std::nullopt);
    server.throttle_sending(upload ? std::nullopt : std::optional<std::size_t>(4 << 20));
    auto start = std::chrono::steady_clock::now();
    auto response = client(800ms).exchange(Request{.method = method,
                                                   .url = server.base_url() + "/photo",
                                                   .body = upload ? payload : std::string(),
                                                   .stall_timeout = 1500ms,
                                                   .max_body_bytes = 32 << 20});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_FALSE(response->body_error.has_value()) << *response->body_error;
    EXPECT_EQ(response->body.size(), upload ? 6u : payload.size());
    EXPECT_GT(since(start), 3000ms);
  }
}

TEST(HttpTransfer, AStalledTransferSaysThatItStalledAndHowFarItGot) {
  const std::string payload(3 << 20, 'p');
  LoopbackServer server([&](const ReceivedRequest& request) {
    if (request.target == "/stalled-body") return Reply{.body = "0123456789", .mode = Reply::Mode::stall_body};
    return Reply{.status = 200};
  });
  server.keep_request_bodies(false);
  const std::string url = server.base_url();

  // The body stops after its first ten bytes.
  auto start = std::chrono::steady_clock::now();
  auto download = client().exchange(Request{.url = url + "/stalled-body", .stall_timeout = 800ms});
  ASSERT_TRUE(download.has_value()) << download.error().text;
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body_error, "error sending request for url (" + url +
                                      "/stalled-body): the transfer stalled: nothing moved for 0.8 s after 10 of "
                                      "1040 bytes received");
  EXPECT_EQ(download->body_fault, TransportFault::stalled);
  EXPECT_LT(since(start), 5000ms);

  // The server stops reading: the upload stalls part of the way.
  server.throttle_receiving(0);
  auto upload = client().exchange(Request{.method = "POST", .url = url + "/upload", .body = payload, .stall_timeout = 800ms});
  ASSERT_FALSE(upload.has_value());
  EXPECT_EQ(upload.error().fault, TransportFault::stalled);
  const std::string start_of = "error sending request for url (" + url + "/upload): the transfer stalled: nothing moved for 0.8 s after ";
  EXPECT_TRUE(upload.error().text.starts_with(start_of)) << upload.error().text;
  EXPECT_TRUE(upload.error().text.ends_with(" of 3145728 bytes sent")) << upload.error().text;
}

TEST(HttpTransfer, FaultsOfTheConnectionAreToldApart) {
  LoopbackServer server([](const ReceivedRequest& request) {
    if (request.target == "/reset") return Reply{.mode = Reply::Mode::reset_connection};
    if (request.target == "/closed") return Reply{.mode = Reply::Mode::close_without_reply};
    return Reply{.body = "x", .announced_length = 100};  // cut off: more announced than sent, then silence
  });
  const struct {
    std::string url;
    TransportFault fault;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(mirvo::testing::closed_loopback_port()) + "/", TransportFault::connect},
      {server.base_url() + "/reset", TransportFault::dropped},
      {server.base_url() + "/closed", TransportFault::dropped},
  };
  for (const auto& c : cases) {
    auto outcome = client().exchange(Request{.url = c.url});
    ASSERT_FALSE(outcome.has_value()) << c.url;
    EXPECT_EQ(outcome.error().fault, c.fault) << outcome.error().text;
  }
  auto silent = client(500ms).exchange(Request{.url = server.base_url() + "/silent"});
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->body_fault, TransportFault::stalled) << silent->body_error.value_or("");
}

// A redirect is followed to https, or to plain http on a loopback host only;
// a request that carries a secret follows none.
TEST(HttpTransfer, RedirectsLeadOnlyWhereTheyMay) {
  LoopbackServer elsewhere([](const ReceivedRequest&) { return Reply{.body = "elsewhere"}; }, "127.0.0.2");
  LoopbackServer server([&](const ReceivedRequest& request) {
    if (request.target == "/to-loopback") return Reply{.status = 302, .headers = {{"Location", "/here"}}};
    if (request.target == "/to-elsewhere") {
      return Reply{.status = 307, .headers = {{"Location", elsewhere.base_url() + "/there"}}};
    }
    return Reply{.body = "here"};
  });
  auto followed = client().exchange(Request{.url = server.base_url() + "/to-loopback"});
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->body, "here");

  auto refused = client().exchange(Request{.url = server.base_url() + "/to-elsewhere"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "error sending request for url (" + server.base_url() +
                                      "/to-elsewhere): redirect to " + elsewhere.base_url() +
                                      "/there refused: only https is followed");

  auto kept = client().exchange(
      Request{.method = "POST", .url = server.base_url() + "/to-loopback", .body = "secret", .follow_redirects = false});
  ASSERT_TRUE(kept.has_value()) << kept.error().text;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(status_error(kept->status, kept->url),
            "HTTP status redirection (302 Found) for url (" + server.base_url() + "/to-loopback)");
  EXPECT_TRUE(elsewhere.requests().empty());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);  // the last one not followed to /here
  EXPECT_EQ(requests.back().target, "/to-loopback");
}

}  // namespace
}  // namespace mirvo::http
