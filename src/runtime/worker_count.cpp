/*
 * Picks the number of worker threads: processors_available counts the CPUs in this thread's
 * affinity mask, worker_count combines the setting's text with that count into a count and an
 * optional warning, and worker_count_from_environment joins the two and prints the warning.
 */
#include "runtime/worker_count.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace mirvo::runtime {

std::size_t processors_available() {
  // The mask may be wider than cpu_set_t on machines with many processors.
  for (std::size_t width = CPU_SETSIZE; width <= 1u << 20; width *= 2) {
    // Each pass tries a mask twice as wide; sched_getaffinity fails with EINVAL while the mask is
    // narrower than the kernel's, and only that error leads to another pass.
    cpu_set_t* mask = CPU_ALLOC(width);
    if (mask == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(width);
    int count = sched_getaffinity(0, bytes, mask) == 0 ? CPU_COUNT_S(bytes, mask) : -1;
    CPU_FREE(mask);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0 || errno != EINVAL) break;
  }
  // hardware_concurrency may give 0, so the result is at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerCount worker_count(const char* setting, std::size_t processors) {
  const WorkerCount fallback{std::max<std::size_t>(processors, 1), std::nullopt};
  if (setting == nullptr) return fallback;
  std::string_view text = setting;
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return fallback;
  // Keeps the text from the first to the last character that is not a space or tab, so "  8\t"
  // becomes "8".
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);

  std::size_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The digits must fill the whole text: "8x" stops from_chars early, "0" and "2000" fall outside
  // the range, and a value too large for size_t sets an error.
  if (error == std::errc() && end == text.data() + text.size() && count >= 1 && count <= MAX_WORKER_THREADS) {
    return WorkerCount{count, std::nullopt};
  }
  WorkerCount ignored = fallback;
  ignored.warning = std::string(WORKER_THREADS_VARIABLE) + "=\"" + setting + "\" is not a whole number from 1 to " +
                    std::to_string(MAX_WORKER_THREADS) + "; using " + std::to_string(fallback.count) +
                    " worker threads, one per available processor";
  return ignored;
}

std::size_t worker_count_from_environment() {
  const std::string variable(WORKER_THREADS_VARIABLE);
  auto count = worker_count(std::getenv(variable.c_str()), processors_available());
  if (count.warning) std::fprintf(stderr, "%s\n", count.warning->c_str());
  return count.count;
}

}  // namespace mirvo::runtime
