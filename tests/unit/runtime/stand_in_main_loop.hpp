// The window's main loop as the run-time tests see it: the thread that made
// it is the main thread, and calls put off with call_later run on it while
// the test waits in run_until.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/thread_starter.hpp"

namespace mirvo::runtime::testing {

class StandInMainLoop {
public:
  MainThread main_thread() const {
    return MainThread{.id = thread_,
                      .call_later = [calls = calls_](std::chrono::milliseconds delay, std::function<void()> call) {
                        std::lock_guard lock(calls->mutex);
                        calls->due.emplace_back(std::chrono::steady_clock::now() + delay, std::move(call));
                      }};
  }

  // Runs what falls due until `done()` holds or `limit` has passed; gives done().
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::vector<std::function<void()>> ready;
      {
        std::lock_guard lock(calls_->mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = calls_->due.begin(); it != calls_->due.end();) {
          if (it->first <= now) {
            ready.push_back(std::move(it->second));
            it = calls_->due.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& call : ready) call();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

private:
  struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> due;
  };
  std::thread::id thread_ = std::this_thread::get_id();
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

}  // namespace mirvo::runtime::testing
