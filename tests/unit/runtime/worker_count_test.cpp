/*
 * Checks how the worker-thread count is chosen: worker_count parses the environment setting
 * against a processor count, processors_available follows the calling thread's affinity mask, and
 * a Runtime made without arguments reads both when it is constructed. PinnedThread narrows the
 * mask for one scope and then restores it. The death tests make each Runtime in a child process,
 * so setenv and pinning never leak into other tests.
 */
#include "runtime/worker_count.hpp"

#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"

namespace mirvo::runtime {
namespace {

// Each case is traced against six processors. An unset, empty or blank setting falls back to six
// with no warning. A whole number from 1 to 1024 is taken, even with whitespace around it. A sign,
// fraction, trailing text, inner space, zero, 1025 or a number too large to hold falls back to six
// with a warning.
TEST(WorkerCount, TakesAWholeNumberFromTheVariableAndIgnoresAnythingElse) {
  const std::size_t processors = 6;
  const struct {
    const char* setting;
    std::size_t count;
    bool warned;
  } cases[] = {
      {nullptr, 6, false},
      {"", 6, false},
      {"  ", 6, false},
      {"1", 1, false},
      {"16", 16, false},
      {" 3\t", 3, false},
      {"1024", 1024, false},
      {"0", 6, true},
      {"1025", 6, true},
      {"-2", 6, true},
      {"+4", 6, true},
      {"four", 6, true},
      {"8x", 6, true},
      {"2.5", 6, true},
      {"4 4", 6, true},
      {"99999999999999999999999", 6, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.setting == nullptr ? "(unset)" : c.setting;
    auto count = worker_count(c.setting, processors);
    EXPECT_EQ(count.count, c.count) << shown;
    EXPECT_EQ(count.warning.has_value(), c.warned) << shown;
  }
  EXPECT_EQ(*worker_count("0", 6).warning,
            "MIRVO_WORKER_THREADS=\"0\" is not a whole number from 1 to 1024; using 6 worker threads, one per "
            "available processor");
  // Even when zero processors are reported, the fallback count is one.
  EXPECT_EQ(worker_count(nullptr, 0).count, 1u);
}

// Restricts the calling thread to the first `count` processors of its mask
// for the object's lifetime.
class PinnedThread {
public:
  explicit PinnedThread(int count) {
    CPU_ZERO(&before_);
    // Pid 0 names the calling thread. If its mask cannot be read, pinned_ stays 0 and the
    // destructor restores nothing.
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0; cpu < CPU_SETSIZE && pinned_ < count; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &pinned);
        ++pinned_;
      }
    }
    // On failure pinned_ drops to 0, so the caller skips its check and the destructor leaves the
    // mask alone.
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) pinned_ = 0;
  }
  ~PinnedThread() {
    if (pinned_ > 0) sched_setaffinity(0, sizeof before_, &before_);
  }
  int pinned() const { return pinned_; }

private:
  cpu_set_t before_;
  int pinned_ = 0;
};

TEST(WorkerCount, FollowsTheAffinityMaskNotTheMachine) {
  const std::size_t all = processors_available();
  EXPECT_GE(std::thread::hardware_concurrency(), all);
  for (int wanted : {1, 2}) {
    PinnedThread pinned(wanted);
    if (pinned.pinned() != wanted) continue;  // a machine with fewer processors
    EXPECT_EQ(processors_available(), static_cast<std::size_t>(wanted));
  }
  EXPECT_EQ(processors_available(), all);
}

// The variable is read when the run time is made; a child process keeps the
// test's own environment untouched.
TEST(WorkerCountDeathTest, TheRunTimeReadsTheVariableWhenItIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("MIRVO_WORKER_THREADS", "3", 1);
        std::_Exit(Runtime().workers() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        PinnedThread pinned(1);
        setenv("MIRVO_WORKER_THREADS", "many", 1);
        std::_Exit(Runtime().workers() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "MIRVO_WORKER_THREADS=\"many\" is not a whole number from 1 to 1024; using 1 ");
  EXPECT_EXIT(
      {
        PinnedThread pinned(2);
        unsetenv("MIRVO_WORKER_THREADS");
        const std::size_t expected = static_cast<std::size_t>(pinned.pinned());
        std::_Exit(Runtime().workers() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirvo::runtime
