#include "runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "unit/child_process.hpp"
#include "unit/runtime/meeting.hpp"

namespace mirvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::Meeting;

// Posts `count` tasks that must all run at once to meet; true when they met.
bool all_meet(ThreadPool& pool, std::size_t count, bool in_blocking_section) {
  auto meeting = std::make_shared<Meeting>(count);
  std::vector<std::future<bool>> met;
  for (std::size_t i = 0; i < count; ++i) {
    auto promise = std::make_shared<std::promise<bool>>();
    met.push_back(promise->get_future());
    pool.post([&pool, meeting, promise, in_blocking_section] {
      auto meet = [&] { return meeting->arrive_and_wait(3s); };
      promise->set_value(in_blocking_section ? pool.block_in_place(meet) : meet());
    });
  }
  bool all = true;
  for (auto& each : met) {
    if (each.wait_for(30s) != std::future_status::ready) return false;
    all = each.get() && all;
  }
  return all;
}

TEST(ThreadPool, StartsAThreadForEveryTaskPostedWhileAnIdleOneSleeps) {
  ThreadPool pool("test-growing", PoolShape{.active_limit = 64});
  // One idle thread first: tasks posted before it wakes must not queue behind it.
  std::promise<void> warmed;
  pool.post([&] { warmed.set_value(); });
  warmed.get_future().wait();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(all_meet(pool, 4, false));
}

TEST(ThreadPool, AThreadInABlockingSectionHandsItsPlaceToTheQueue) {
  ThreadPool pool("test-one", PoolShape{.active_limit = 1, .keep_threads = 1});
  EXPECT_TRUE(all_meet(pool, 8, true));
}

TEST(ThreadPool, RunsNoMoreTasksAtOnceThanItsLimitOutsideBlockingSections) {
  ThreadPool pool("test-two", PoolShape{.active_limit = 2, .keep_threads = 2});
  // A blocking section that ends on an exception must give its place back.
  std::promise<bool> thrown;
  pool.post([&] {
    try {
      pool.block_in_place([]() -> int { throw std::runtime_error("disk gone"); });
      thrown.set_value(false);
    } catch (const std::runtime_error&) {
      thrown.set_value(true);
    }
  });
  ASSERT_TRUE(thrown.get_future().get());

  Gate release;
  auto both_busy = std::make_shared<Meeting>(2);
  std::atomic<int> busy_met{0};
  for (int i = 0; i < 2; ++i) {
    pool.post([&] {
      if (both_busy->arrive_and_wait(10s)) ++busy_met;
      release.wait(30s);
    });
  }
  std::promise<std::thread::id> third_ran;
  auto third = third_ran.get_future();
  pool.post([&] { third_ran.set_value(std::this_thread::get_id()); });
  // Both places are taken by tasks that wait without saying so: the third
  // waits for one of them, not on the thread that posted it.
  EXPECT_EQ(third.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(busy_met.load(), 2);
  release.open();
  ASSERT_EQ(third.wait_for(30s), std::future_status::ready);
  EXPECT_NE(third.get(), std::this_thread::get_id());
}

// An ordinary user whose process limit is already reached can start no
// thread; the child becomes one (root is not held to the limit).
std::string as_user_without_threads(const std::function<std::string()>& work) {
  auto answer = mirvo::testing::answer_of_child([&] {
    ::alarm(20);  // a task that waits for ever ends the child
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    rlimit none{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
    try {
      std::thread([] {}).join();
      ::_exit(4);  // the limit did not hold
    } catch (const std::system_error&) {
    }
    return work();
  });
  if (answer.exited(3) || answer.exited(4)) return "no-limit";
  if (!answer.exited(0)) return "child ended with wait status " + std::to_string(answer.status);
  return answer.text;
}

TEST(ThreadPool, ATaskWithoutAThreadRunsOnThePostingThread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::string out = as_user_without_threads([] {
    ThreadPool pool("test-refused", PoolShape{.active_limit = 4});
    std::promise<std::thread::id> ran;
    auto on = ran.get_future();
    pool.post([&] { ran.set_value(std::this_thread::get_id()); });
    if (on.wait_for(5s) != std::future_status::ready) return std::string("never ran");
    return std::string(on.get() == std::this_thread::get_id() ? "ran here" : "ran elsewhere");
  });
  if (out == "no-limit") GTEST_SKIP() << "cannot become user 65534 with a process limit here";
  EXPECT_EQ(out, "ran here");
}

TEST(ThreadPool, DestructionWaitsForRunningTasksAndDropsQueuedOnes) {
  struct Marks {
    std::atomic<bool> first_done{false};
    std::atomic<bool> second_ran{false};
  };
  auto marks = std::make_shared<Marks>();
  Gate first_started;
  {
    ThreadPool pool("test-ending", PoolShape{.active_limit = 1});
    pool.post([marks, &first_started] {
      first_started.open();
      std::this_thread::sleep_for(300ms);
      marks->first_done = true;
    });
    pool.post([marks] { marks->second_ran = true; });  // queued behind the first
    ASSERT_TRUE(first_started.wait(10s));
  }
  EXPECT_TRUE(marks->first_done);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(marks->second_ran);
}

TEST(ThreadPool, RunsEveryTaskExactlyOnce) {
  ThreadPool pool("test-once", PoolShape{.active_limit = 3, .keep_threads = 1, .keep_alive = 5ms});
  constexpr int posters = 4, per_poster = 500;
  std::vector<std::atomic<int>> runs(posters * per_poster);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_poster; ++i) {
        const int slot = p * per_poster + i;
        pool.post([&, slot] {
          // Some tasks block for a moment, so threads come and go meanwhile.
          if (slot % 7 == 0) pool.block_in_place([] { std::this_thread::sleep_for(1ms); });
          ++runs[slot];
          ++done;
        });
        if (i % 100 == 0) std::this_thread::sleep_for(10ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3000 && done.load() < posters * per_poster; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done.load(), posters * per_poster);
  std::this_thread::sleep_for(50ms);
  for (std::size_t slot = 0; slot < runs.size(); ++slot) ASSERT_EQ(runs[slot].load(), 1) << slot;
}

TEST(ThreadPool, ABlockingSectionOffThePoolJustRunsTheWork) {
  ThreadPool pool("test-off", PoolShape{});
  EXPECT_EQ(pool.block_in_place([] { return 41 + 1; }), 42);
  EXPECT_THROW(pool.block_in_place([]() -> int { throw std::logic_error("x"); }), std::logic_error);
}

}  // namespace
}  // namespace mirvo::runtime
