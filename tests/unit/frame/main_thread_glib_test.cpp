#include "frame/main_thread_glib.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace mirvo::frame {
namespace {

// Records the thread its owner is destroyed on.
struct ReleaseMark {
  std::thread::id* released_on;
  ReleaseMark(std::thread::id* mark) : released_on(mark) {}
  ReleaseMark(ReleaseMark&& other) noexcept : released_on(std::exchange(other.released_on, nullptr)) {}
  ~ReleaseMark() {
    if (released_on != nullptr) *released_on = std::this_thread::get_id();
  }
};

void run_pending_main_work() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The main loop's thread does not own the main context between two of its
// iterations (here: it runs none at all). Work handed over from another
// thread in that moment must still wait for the main thread, and be both
// run and released there.
TEST(RunOnMain, WorkFromAnotherThreadRunsAndIsReleasedOnTheMainThreadOnly) {
  run_pending_main_work();
  std::thread::id ran_on;
  std::thread::id released_on;
  std::thread::id worker_id;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    run_on_main([&ran_on, mark = ReleaseMark(&released_on)] { ran_on = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_NE(ran_on, worker_id) << "the work ran on the thread that handed it over";
  EXPECT_NE(released_on, worker_id) << "the work was released on the thread that handed it over";

  run_pending_main_work();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(released_on, std::this_thread::get_id());
}

TEST(RunOnMain, WorkOnTheMainThreadWhileItRunsTheLoopRunsAtOnce) {
  bool inner_ran = false;
  bool inner_ran_before_return = false;
  run_on_main([&] {
    // Inside a dispatch the main thread owns the context.
    run_on_main([&] { inner_ran = true; });
    inner_ran_before_return = inner_ran;
  });
  run_pending_main_work();
  EXPECT_TRUE(inner_ran_before_return);
}

}  // namespace
}  // namespace mirvo::frame
