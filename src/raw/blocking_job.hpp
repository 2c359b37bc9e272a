// Runs one command's work as a single job on the blocking pool and waits
// for it; a job that ends on an exception gives the task-failure text.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"

namespace mirvo::raw {

inline std::string task_failure_text(const char* what) {
  return what == nullptr ? std::string("task failed") : "task failed with message \"" + std::string(what) + "\"";
}

template <typename F>
auto run_blocking_job(runtime::Runtime& runtime, F work) -> std::invoke_result_t<F&> {
  auto outcome = runtime.spawn_blocking(std::move(work));
  try {
    return outcome.get();
  } catch (const std::exception& e) {
    return std::unexpected(task_failure_text(e.what()));
  } catch (...) {
    return std::unexpected(task_failure_text(nullptr));
  }
}

}  // namespace mirvo::raw
