// AtMost: the pieces of one job (the checks of a copy, a call's photo jobs)
// run on the run time's blocking pool, at most `most` at once; the rest wait
// in the order they came. Each running piece holds a place, a number below
// `most` that no other running piece holds, so what a place keeps (a buffer,
// a workspace) serves piece after piece.
//
// A place is served by one blocking job, started when pieces are waiting and
// no server is free. A server on a pool thread waits for more pieces until
// the AtMost ends; one the pool runs on the posting thread (no thread could
// be had) runs the pieces queued so far and returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace mirvo::runtime {

class AtMost {
public:
  using Piece = std::move_only_function<void(std::size_t place)>;

  AtMost(Runtime& runtime, std::size_t most);
  // Lets the servers run out the queue, then waits for them to end.
  ~AtMost();
  AtMost(const AtMost&) = delete;
  AtMost& operator=(const AtMost&) = delete;

  void post(Piece piece);

private:
  void serve(bool on_posting_thread);

  Runtime& runtime_;
  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<Piece> pieces_;
  std::vector<std::size_t> free_places_;
  std::size_t servers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace mirvo::runtime
