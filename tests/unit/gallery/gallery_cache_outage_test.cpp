// A whole service failing in the middle of a call: an outage shorter than
// the outage clock loses no photo, however many attempts it takes; one that
// lasts ends the call in bounded time, every photo left failing with the
// same reason.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "gallery/prepare_gallery_cache.hpp"
#include "unit/gallery/gallery_stand_in.hpp"
#include "unit/gallery/image_support.hpp"

namespace mirvo::gallery {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const std::string PREFIX(64, 'e');

class GalleryCacheOutage : public ::testing::Test {
protected:
  GalleryCacheResult run(int count, const GalleryCacheLimits& limits) {
    PrepareGalleryCacheArgs args;
    args.supabase_url = stand_in.base_url();
    args.supabase_publishable_key = "publishable";
    args.supabase_access_token = "session";
    args.cache_prefix = PREFIX;
    for (int i = 0; i < count; ++i) args.photos.push_back({"p" + std::to_string(i), "image/png"});
    google::GoogleServices services;
    services.endpoints.drive = stand_in.base_url();
    auto client = gallery_cache_client(limits);
    auto token = std::make_shared<google::SharedAccessToken>(
        google::GoogleAccessToken{stand_in.drive_token, std::nullopt},
        [&] { return std::expected<google::GoogleAccessToken, std::string>(google::GoogleAccessToken{stand_in.drive_token, std::nullopt}); });
    return cache_gallery_photos(args, token, std::make_shared<const http::Client>(std::move(*client)), services, runtime,
                                limits);
  }

  // Every connection of Drive and storage reset from the `after`-th request on.
  void reset_everything_after(int after) {
    stand_in.on_download([this, after](const std::string&) {
      if (++downloads == after) stand_in.answer_all(Reply{.mode = Reply::Mode::reset_connection});
    });
  }

  runtime::Runtime runtime{2};
  GalleryStandIn stand_in;
  std::atomic<int> downloads{0};
};

// Scaled down: waits of 20 ms doubling up to 160 ms, so that ten attempts
// would span at most 1.1 s; the outage lasts 1.5 s, a peer counts as down
// after 3 s.
TEST_F(GalleryCacheOutage, AnOutageShorterThanTheOutageClockLosesNoPhoto) {
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  reset_everything_after(8);
  auto call = std::async(std::launch::async, [&] {
    return run(40, GalleryCacheLimits{.retry = {.first_delay = 20ms, .max_delay = 160ms, .outage_limit = 3s}});
  });
  while (downloads < 8) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(1500ms);
  stand_in.answer_all(std::nullopt);
  auto result = call.get();
  for (const auto& failure : result.failed) ADD_FAILURE() << failure.id << ": " << failure.reason;
  EXPECT_EQ(result.cached.size(), 40u);
}

// Retries without end per request; only the shared outage clock (1 s) stops
// them, for every job at once, and the photos not yet begun send nothing.
TEST_F(GalleryCacheOutage, AnOutageThatLastsEndsTheCallInBoundedTime) {
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  reset_everything_after(4);
  auto start = std::chrono::steady_clock::now();
  auto result = run(200, GalleryCacheLimits{.retry = {.first_delay = 20ms, .max_delay = 100ms, .outage_limit = 1s}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_LE(result.cached.size(), 4u);
  ASSERT_GE(result.failed.size(), 196u);
  const std::string upload = "Geçici orijinal dosya yüklenemedi: error sending request for url (" + stand_in.base_url();
  std::size_t same = 0;
  for (const auto& failure : result.failed) same += failure.reason.starts_with(upload);
  EXPECT_GE(same, 190u) << result.failed.back().reason;
  for (const auto& failure : result.failed) EXPECT_TRUE(failure.unreachable) << failure.reason;
  EXPECT_LT(stand_in.requests().size(), 2000u);
}

// After an outage that ended a call, the next call finds what the first one
// stored and prepares the rest.
TEST_F(GalleryCacheOutage, TheNextCallFinishesWhatAnOutageLeft) {
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  reset_everything_after(8);
  const GalleryCacheLimits limits{.retry = {.first_delay = 20ms, .max_delay = 40ms, .outage_limit = 300ms}};
  auto first = run(12, limits);
  ASSERT_FALSE(first.cached.empty());
  ASSERT_GE(first.failed.size(), 4u);
  stand_in.on_download(nullptr);
  stand_in.answer_all(std::nullopt);
  auto second = run(12, limits);
  for (const auto& failure : second.failed) ADD_FAILURE() << failure.id << ": " << failure.reason;
  ASSERT_EQ(second.cached.size(), 12u);
  for (const auto& earlier : first.cached) {
    for (const auto& item : second.cached) {
      if (item.id == earlier.id) EXPECT_EQ(item.byte_count, 0u) << item.id;
    }
  }
}

}  // namespace
}  // namespace mirvo::gallery
