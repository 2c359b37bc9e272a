#include "runtime/at_most.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "unit/runtime/meeting.hpp"
#include "unit/thread_refusal.hpp"

namespace mirvo::runtime {
namespace {

using namespace std::chrono_literals;
using mirvo::testing::Refusal;
using mirvo::testing::run_without_threads;
using testing::Meeting;

// What the running pieces did, read once they have all ended.
struct Record {
  std::mutex mutex;
  std::set<std::size_t> places_held;
  std::size_t running = 0;
  std::size_t most_running = 0;
  bool place_shared = false;
  std::size_t highest_place = 0;
  std::vector<int> order;

  void enter(std::size_t place) {
    std::lock_guard lock(mutex);
    most_running = std::max(most_running, ++running);
    if (!places_held.insert(place).second) place_shared = true;
    highest_place = std::max(highest_place, place);
  }
  void leave(std::size_t place, int piece) {
    std::lock_guard lock(mutex);
    --running;
    places_held.erase(place);
    order.push_back(piece);
  }
};

// The first `most` pieces meet (so that many do run at once), later ones
// are short; none runs beside `most` others, and no two share a place.
TEST(AtMost, RunsAtMostThatManyAtOnceEachInAPlaceOfItsOwn) {
  for (std::size_t most : {1u, 3u}) {
    SCOPED_TRACE(most);
    Runtime runtime(2);
    Record record;
    Meeting first(most);
    std::atomic<bool> met{true};
    {
      AtMost pieces(runtime, most);
      for (int piece = 0; piece < 20; ++piece) {
        pieces.post([&, piece](std::size_t place) {
          record.enter(place);
          if (static_cast<std::size_t>(piece) < most && !first.arrive_and_wait(5s)) met = false;
          std::this_thread::sleep_for(1ms);
          record.leave(place, piece);
        });
      }
    }  // runs out the queue
    EXPECT_TRUE(met);
    EXPECT_EQ(record.order.size(), 20u);
    EXPECT_EQ(record.most_running, most);
    EXPECT_FALSE(record.place_shared);
    EXPECT_LT(record.highest_place, most);
  }
}

// One at a time, the pieces run in the order they were posted, including
// those posted while one runs.
TEST(AtMost, OneAtATimeRunsThePiecesInOrder) {
  Runtime runtime(2);
  Record record;
  {
    AtMost pieces(runtime, 1);
    for (int piece = 0; piece < 10; ++piece) {
      pieces.post([&, piece](std::size_t place) {
        record.enter(place);
        record.leave(place, piece);
      });
    }
  }
  EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// With no thread to be had, each piece runs on the posting thread before
// post returns, in place 0.
TEST(AtMost, WithoutThreadsEachPieceRunsOnThePostingThreadAtOnce) {
  std::string answer = run_without_threads(Refusal::shim, [] {
    Runtime runtime(1);
    std::string seen;
    {
      AtMost pieces(runtime, 4);
      for (int piece = 0; piece < 3; ++piece) {
        const auto poster = std::this_thread::get_id();
        pieces.post([&, piece, poster](std::size_t place) {
          seen += std::to_string(piece) + (std::this_thread::get_id() == poster ? "here" : "elsewhere") +
                  std::to_string(place) + " ";
        });
        seen += "| ";
      }
    }
    return seen;
  });
  EXPECT_EQ(answer, "0here0 | 1here0 | 2here0 | ");
}

}  // namespace
}  // namespace mirvo::runtime
