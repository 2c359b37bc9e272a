// A meeting point for the run-time tests: `expected` parties arrive, and
// each waits a bounded time for the others. That they all meet proves they
// ran at the same time; a party that waits in vain learns it without
// hanging the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace mirvo::runtime::testing {

class Meeting {
public:
  explicit Meeting(std::size_t expected) : expected_(expected) {}
  bool arrive_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= expected_) all_.notify_all();
    return all_.wait_for(lock, limit, [&] { return arrived_ >= expected_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable all_;
  std::size_t arrived_ = 0;
  std::size_t expected_;
};

// A flag that tasks wait on, with a bounded wait.
class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, limit, [&] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace mirvo::runtime::testing
