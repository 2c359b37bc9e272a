// CheckQueue: where a RAW copy's started items are checked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/direct_reads.hpp"

namespace mirvo::raw {

// The checks of started items, run beside the copying thread on the run
// time's blocking pool: at most `most` at once, each with an aligned buffer
// of its own that later checks reuse. A check server on a pool thread waits
// for more checks until the copy ends; one the pool runs on the copying
// thread (no thread could be had) runs the checks queued so far and returns.
class CheckQueue {
public:
  using Task = std::function<void(std::span<std::byte> buffer)>;
  CheckQueue(runtime::Runtime& runtime, std::size_t most);
  // Lets the servers run out the queue, then waits for them to end.
  ~CheckQueue();
  CheckQueue(const CheckQueue&) = delete;
  CheckQueue& operator=(const CheckQueue&) = delete;

  void post(Task task);

private:
  void serve();
  files::AlignedBuffer take_buffer(std::unique_lock<std::mutex>& lock);

  runtime::Runtime& runtime_;
  const std::size_t most_;
  const std::thread::id copying_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<Task> tasks_;
  std::vector<files::AlignedBuffer> spare_;
  std::size_t servers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace mirvo::raw
