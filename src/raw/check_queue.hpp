// CheckQueue: where a RAW copy's started items are checked.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "runtime/at_most.hpp"
#include "runtime/runtime.hpp"
#include "support/direct_reads.hpp"

namespace mirvo::raw {

// The checks of started items, run beside the copying thread on the run
// time's blocking pool: at most `most` at once, each with an aligned buffer
// of its own that later checks reuse.
class CheckQueue {
public:
  using Task = std::function<void(std::span<std::byte> buffer)>;
  CheckQueue(runtime::Runtime& runtime, std::size_t most);
  // Runs out the queue, then waits for the running checks to end.
  ~CheckQueue() = default;
  CheckQueue(const CheckQueue&) = delete;
  CheckQueue& operator=(const CheckQueue&) = delete;

  void post(Task task);

private:
  // One buffer a place, made by its first check.
  std::vector<std::unique_ptr<files::AlignedBuffer>> buffers_;
  // Last: its checks end before the buffers go.
  runtime::AtMost checks_;
};

}  // namespace mirvo::raw
