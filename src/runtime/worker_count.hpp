// How many worker threads the run time has: one per processor this process
// may run on (its CPU affinity mask), unless MIRVO_WORKER_THREADS names
// another count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::runtime {

inline constexpr std::string_view WORKER_THREADS_VARIABLE = "MIRVO_WORKER_THREADS";
inline constexpr std::size_t MAX_WORKER_THREADS = 1024;

// Processors in the calling thread's affinity mask; at least 1.
std::size_t processors_available();

struct WorkerCount {
  std::size_t count = 1;
  // Set when the variable held a value that is not used.
  std::optional<std::string> warning;
};

// `setting` is the variable's value (nullptr when unset). A whole number from
// 1 to MAX_WORKER_THREADS, spaces around it allowed, is the count; an empty
// value means unset; anything else is ignored with a warning and
// `processors` is the count.
WorkerCount worker_count(const char* setting, std::size_t processors);

// worker_count() of this process's variable and processors; the warning,
// if any, goes to standard error.
std::size_t worker_count_from_environment();

}  // namespace mirvo::runtime
