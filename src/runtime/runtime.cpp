/*
 * Builds the run time's two pools on one shared ThreadStarter. The blocking pool keeps no idle
 * threads and lets them go after KEEP_ALIVE, while the worker pool keeps every worker it has
 * started.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/worker_count.hpp"

namespace mirvo::runtime {

namespace {
constexpr std::chrono::seconds KEEP_ALIVE{10};
}  // namespace

Runtime::Runtime() : Runtime(worker_count_from_environment()) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : Runtime(workers, blocking_threads, MainThread{}) {}

Runtime::Runtime(MainThread main)
    : Runtime(worker_count_from_environment(), MAX_BLOCKING_THREADS, std::move(main)) {}

// A worker count of zero, from the caller or the environment, still yields one worker.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, MainThread main)
    : workers_count_(std::max<std::size_t>(workers, 1)),
      threads_(std::move(main)),
      blocking_("mirvo-blocking",
                PoolShape{.active_limit = blocking_threads, .keep_threads = 0, .keep_alive = KEEP_ALIVE}, threads_),
      workers_("mirvo-worker",
               PoolShape{.active_limit = workers_count_, .keep_threads = workers_count_, .keep_alive = KEEP_ALIVE},
               threads_) {}

}  // namespace mirvo::runtime
