#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "unit/runtime/meeting.hpp"

namespace mirvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Meeting;

TEST(BlockingPool, GivesEveryJobPostedTogetherAThreadOfItsOwn) {
  Runtime runtime(1);
  // One thread is left idle first: jobs posted before it wakes must not queue behind it.
  runtime.spawn_blocking([] {}).get();
  std::this_thread::sleep_for(100ms);

  constexpr std::size_t jobs = 4;
  auto meeting = std::make_shared<Meeting>(jobs);
  std::vector<std::future<bool>> met;
  for (std::size_t i = 0; i < jobs; ++i) {
    met.push_back(runtime.spawn_blocking([meeting] { return meeting->arrive_and_wait(3s); }));
  }
  for (auto& each : met) {
    ASSERT_EQ(each.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(each.get()) << "a job ran only after another had ended";
  }
}

TEST(BlockingPool, AJobsExceptionReachesItsFutureAndThePoolGoesOn) {
  Runtime runtime(1);
  auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  try {
    failed.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk on fire");
  }
  EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).get(), 7);
}

// The road of a command on one worker: the task waits for its blocking job
// inside block_in_place, and the next task runs meanwhile.
TEST(OneWorker, ATaskWaitingForItsBlockingJobLetsTheNextTaskRun) {
  Runtime runtime(1);
  EXPECT_EQ(runtime.workers(), 1u);
  auto gate = std::make_shared<Gate>();
  std::promise<bool> first_done;
  std::promise<void> second_done;
  runtime.spawn([&runtime, gate, &first_done] {
    bool opened = runtime.block_in_place(
        [&] { return runtime.spawn_blocking([gate] { return gate->wait(5s); }).get(); });
    first_done.set_value(opened);
  });
  runtime.spawn([gate, &second_done] {
    gate->open();
    second_done.set_value();
  });
  auto second = second_done.get_future();
  auto first = first_done.get_future();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(first.get()) << "the second task ran only after the first had given up";
}

// A task still at work when its run time goes: the destructor waits for it,
// and its blocking job is still served meanwhile.
TEST(RuntimeEnd, WaitsForARunningTaskAndItsBlockingJob) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Gate started;
  {
    Runtime runtime(1);
    runtime.spawn([&runtime, &started, done] {
      started.open();
      runtime.block_in_place([&] {
        runtime.spawn_blocking([] { std::this_thread::sleep_for(300ms); }).get();
      });
      *done = true;
    });
    ASSERT_TRUE(started.wait(10s));
  }
  EXPECT_TRUE(*done);
}

}  // namespace
}  // namespace mirvo::runtime
