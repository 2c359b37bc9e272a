// The command run time: a fixed set of worker threads for command tasks and
// a separate, growing pool for blocking work (folder walks, file copies, the
// loopback wait, image encoding), so blocking never starves the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace mirvo::bridge {

using Task = std::move_only_function<void()>;

// A queue of tasks served by threads; `max_threads` caps it, idle threads
// beyond `keep_threads` end after a while.
class ThreadPool {
public:
  ThreadPool(std::size_t keep_threads, std::size_t max_threads, const char* thread_name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(Task task);

private:
  void work();
  struct State;
  std::shared_ptr<State> state_;
};

class Runtime {
public:
  // workers == 0 means one per logical processor.
  explicit Runtime(std::size_t workers = 0);

  // Starts a detached command task on a worker thread.
  void spawn(Task task) { workers_.post(std::move(task)); }

  // Runs `work` on the blocking pool; the future carries its result or the
  // exception it ended with.
  template <typename F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task(std::move(work));
    auto future = task.get_future();
    blocking_.post([task = std::move(task)]() mutable { task(); });
    return future;
  }

private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace mirvo::bridge
