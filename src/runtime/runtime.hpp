// The command run time: worker threads for the command tasks and a separate
// pool for blocking work (folder walks, file copies, the loopback wait,
// image encoding). Both grow on demand: a worker whose task waits inside
// block_in_place gives its place to the next task, and every blocking job
// gets a thread of its own, so no command waits behind another. Every
// thread comes from one ThreadStarter, whose rule decides what happens when
// the system refuses one (see thread_starter.hpp).
//
// The program ends with _exit while commands run; a run time that is
// destroyed (in tests and tools) drops its queued tasks and waits for the
// running ones, workers first, since they may still start blocking jobs.
#pragma once

#include <cstddef>
#include <future>
#include <type_traits>
#include <utility>

#include "runtime/thread_pool.hpp"

namespace mirvo::runtime {

// Most blocking jobs at once; further jobs wait for a free thread.
inline constexpr std::size_t MAX_BLOCKING_THREADS = 512;

class Runtime {
public:
  // As many workers as worker_count_from_environment() says.
  Runtime();
  // `workers` workers (at least one), whatever the environment says, and at
  // most `blocking_threads` blocking jobs at once.
  explicit Runtime(std::size_t workers, std::size_t blocking_threads = MAX_BLOCKING_THREADS);
  // As many workers as the environment says, for a window whose main thread
  // posts the commands.
  explicit Runtime(MainThread main);
  Runtime(std::size_t workers, std::size_t blocking_threads, MainThread main);

  std::size_t workers() const { return workers_count_; }

  // Where helper threads of the work (folder walks, checks, decoding) come from.
  const ThreadStarter& threads() const { return threads_; }

  // Starts a detached task on a worker thread.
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

  // Runs `work` on the calling worker thread, which meanwhile does not count
  // as one of the workers: the queued tasks get another thread. For work
  // that waits (the network, the disk, a blocking job's result).
  template <typename F>
  auto block_in_place(F&& work) -> std::invoke_result_t<F&> {
    return workers_.block_in_place(std::forward<F>(work));
  }

private:
  std::size_t workers_count_;
  ThreadStarter threads_;
  ThreadPool blocking_;
  ThreadPool workers_;  // ends before `blocking_`
};

}  // namespace mirvo::runtime
