#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>

#include "runtime/worker_count.hpp"

namespace mirvo::runtime {

namespace {
constexpr std::chrono::seconds KEEP_ALIVE{10};
}  // namespace

Runtime::Runtime() : Runtime(worker_count_from_environment()) {}

Runtime::Runtime(std::size_t workers)
    : workers_count_(std::max<std::size_t>(workers, 1)),
      workers_("mirvo-worker", PoolShape{.active_limit = workers_count_, .keep_threads = workers_count_,
                                         .keep_alive = KEEP_ALIVE}),
      blocking_("mirvo-blocking",
                PoolShape{.active_limit = MAX_BLOCKING_THREADS, .keep_threads = 0, .keep_alive = KEEP_ALIVE}) {}

}  // namespace mirvo::runtime
