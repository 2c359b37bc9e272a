#include "google/shared_access_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace mirvo::google {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

GoogleAccessToken token(std::string text, std::optional<Clock::duration> lifetime) {
  GoogleAccessToken out{std::move(text), std::nullopt};
  if (lifetime) out.expires_at = Clock::now() + *lifetime;
  return out;
}

TEST(SharedAccessToken, RenewedWhenItNearsItsEndNotBefore) {
  std::atomic<int> refreshes{0};
  SharedAccessToken shared(token("t0", 800ms), [&] {
    return std::expected<GoogleAccessToken, std::string>(token("t" + std::to_string(++refreshes), 800ms));
  });
  EXPECT_EQ(shared.current(), "t0");
  // Within the last quarter of its lifetime: renewed.
  std::this_thread::sleep_for(650ms);
  EXPECT_EQ(shared.current(), "t1");
  EXPECT_EQ(shared.current(), "t1");
  EXPECT_EQ(refreshes, 1);

  // A token without a lifetime is renewed only when Drive refuses it.
  SharedAccessToken lasting(token("l0", std::nullopt), [&] {
    return std::expected<GoogleAccessToken, std::string>(token("l1", std::nullopt));
  });
  EXPECT_EQ(lasting.current(), "l0");
  EXPECT_EQ(lasting.renewed_after("l0"), "l1");
  EXPECT_EQ(lasting.current(), "l1");
}

// Jobs refused with the same token share one renewal; a job refused with a
// token that another job has already replaced takes the new one.
TEST(SharedAccessToken, OneRenewalServesEveryJobThatNeedsOne) {
  std::atomic<int> refreshes{0}, in_flight{0}, most_in_flight{0};
  SharedAccessToken shared(token("old", std::nullopt), [&] {
    most_in_flight = std::max(most_in_flight.load(), ++in_flight);
    std::this_thread::sleep_for(200ms);
    --in_flight;
    return std::expected<GoogleAccessToken, std::string>(token("new" + std::to_string(++refreshes), std::nullopt));
  });
  std::vector<std::future<std::expected<std::string, std::string>>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(std::async(std::launch::async, [&] { return shared.renewed_after("old"); }));
  }
  for (auto& job : jobs) EXPECT_EQ(job.get(), "new1");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(most_in_flight, 1);
  EXPECT_EQ(shared.renewed_after("old"), "new1");
  EXPECT_EQ(refreshes, 1);
}

TEST(SharedAccessToken, AFailedRenewalIsTheFailureOfEveryJobThatWaitedForIt) {
  std::atomic<int> refreshes{0};
  SharedAccessToken shared(token("old", std::nullopt), [&]() -> std::expected<GoogleAccessToken, std::string> {
    std::this_thread::sleep_for(300ms);
    if (++refreshes == 1) return std::unexpected(std::string("Token has been expired or revoked."));
    return token("new", std::nullopt);
  });
  std::vector<std::future<std::expected<std::string, std::string>>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(std::async(std::launch::async, [&] { return shared.renewed_after("old"); }));
  }
  for (auto& job : jobs) EXPECT_EQ(job.get(), std::unexpected(std::string("Token has been expired or revoked.")));
  EXPECT_EQ(refreshes, 1);
  // The next job that needs one tries again.
  EXPECT_EQ(shared.renewed_after("old"), "new");
}

}  // namespace
}  // namespace mirvo::google
