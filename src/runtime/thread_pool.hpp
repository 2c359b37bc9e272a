// A queue of tasks served by threads that are started when tasks are waiting
// and no thread is free. At most `active_limit` of them run tasks at a time;
// a thread inside a blocking section does not count, so while it waits the
// queue gets another thread. Idle threads beyond `keep_threads` end after
// `keep_alive`. Threads come from the ThreadStarter, under its rule for
// starts the system refuses: a task posted off the main thread then runs on
// the thread that posts it; one posted on the main thread waits for the
// start to succeed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "runtime/thread_starter.hpp"

namespace mirvo::runtime {

using Task = std::move_only_function<void()>;

struct PoolShape {
  std::size_t active_limit = 1;
  std::size_t keep_threads = 0;
  std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
};

class ThreadPool {
public:
  ThreadPool(std::string thread_name, PoolShape shape, ThreadStarter starter = ThreadStarter());
  // Drops the tasks still queued (and any posted meanwhile) unrun, and waits
  // until the running ones have ended: no task runs after the pool is gone.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task` for a free thread or a new one (which, refused, means:
  // here, or waiting on the main thread). At the limit the task waits for a
  // thread to come free.
  void post(Task task);

  // Runs `work` on the calling thread. On one of this pool's threads the
  // thread hands its place to the queue until `work` returns; elsewhere (or
  // inside another blocking section) it just runs `work`.
  template <typename F>
  auto block_in_place(F&& work) -> std::invoke_result_t<F&> {
    BlockingSection section(*this);
    return work();
  }

private:
  struct State;

  class BlockingSection {
  public:
    explicit BlockingSection(ThreadPool& pool);
    ~BlockingSection();
    BlockingSection(const BlockingSection&) = delete;
    BlockingSection& operator=(const BlockingSection&) = delete;

  private:
    std::shared_ptr<State> state_;
    bool entered_ = false;
  };

  std::shared_ptr<State> state_;
};

}  // namespace mirvo::runtime
