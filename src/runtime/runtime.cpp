#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>

#include "runtime/worker_count.hpp"

namespace mirvo::runtime {

namespace {
constexpr std::chrono::seconds KEEP_ALIVE{10};
}  // namespace

Runtime::Runtime() : Runtime(worker_count_from_environment()) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_count_(std::max<std::size_t>(workers, 1)),
      blocking_("mirvo-blocking",
                PoolShape{.active_limit = blocking_threads, .keep_threads = 0, .keep_alive = KEEP_ALIVE}),
      workers_("mirvo-worker", PoolShape{.active_limit = workers_count_, .keep_threads = workers_count_,
                                         .keep_alive = KEEP_ALIVE}) {}

}  // namespace mirvo::runtime
