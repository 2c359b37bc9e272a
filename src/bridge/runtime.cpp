/*
 * Implements the thread pools behind the run time. Each pool shares one state object under a
 * single mutex, and post() queues the task and starts a new detached thread only when no thread is
 * idle and the cap is not yet reached. Threads take tasks in queue order, log any exception a task
 * throws and carry on. Threads above the keep count end after ten idle seconds. The run time pairs
 * a fixed worker pool with a blocking pool that starts empty and grows to at most 512 threads.
 */
#include "bridge/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace mirvo::bridge {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t keep_threads;
  std::size_t max_threads;
  std::string name;
  bool stopping = false;
};

ThreadPool::ThreadPool(std::size_t keep_threads, std::size_t max_threads, const char* thread_name)
    : state_(std::make_shared<State>()) {
  state_->keep_threads = keep_threads;
  state_->max_threads = max_threads;
  state_->name = thread_name;
}

ThreadPool::~ThreadPool() {
  // Threads hold the state themselves; they finish the queue and end.
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void ThreadPool::post(Task task) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  // An idle thread or a full pool leaves the task to a running thread, so waking one waiter is
  // enough.
  if (state_->idle > 0 || state_->threads >= state_->max_threads) {
    state_->wake.notify_one();
    return;
  }
  // Counted under the lock before the thread exists, so a second post at once sees the thread and
  // does not exceed max_threads.
  ++state_->threads;
  lock.unlock();
  std::thread([state = state_] {
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->queue.empty()) {
        Task next = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
          next();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "thread '%s' stopped on a fatal error: %s\n", state->name.c_str(), e.what());
        } catch (...) {
          std::fprintf(stderr, "thread '%s' stopped on a fatal error\n", state->name.c_str());
        }
        lock.lock();
        continue;
      }
      if (state->stopping) break;
      ++state->idle;
      bool woken = state->wake.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      // Only a timed-out wait ends a thread, and only while more than keep_threads run; with keep
      // 0, as in the blocking pool, every thread ends after 10 idle seconds.
      if (!woken && state->threads > state->keep_threads) break;
    }
    --state->threads;
  }).detach();
}

// With workers 0, keep and max are both the processor count, at least 1, so the worker pool never
// shrinks.
Runtime::Runtime(std::size_t workers)
    : workers_(workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers,
               workers == 0 ? std::max(1u, std::thread::hardware_concurrency()) : workers, "mirvo-worker"),
      blocking_(0, 512, "mirvo-blocking") {}

}  // namespace mirvo::bridge
