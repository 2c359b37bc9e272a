/*
 * Runs posted pieces on blocking-pool servers, at most most_ at once. post queues a piece under
 * the mutex and starts a server only when the queue outnumbers idle servers and fewer than most_
 * are serving. Each server holds a free place while it serves and gives it back when it ends, and
 * the destructor waits for that.
 */
#include "runtime/at_most.hpp"

#include <algorithm>
#include <utility>

namespace mirvo::runtime {

AtMost::AtMost(Runtime& runtime, std::size_t most) : runtime_(runtime), most_(std::max<std::size_t>(most, 1)) {
  // Taken from the back: the lowest place first.
  for (std::size_t place = most_; place > 0; --place) free_places_.push_back(place - 1);
}

AtMost::~AtMost() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  ended_.wait(lock, [&] { return servers_ == 0; });
}

void AtMost::post(Piece piece) {
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
    if (pieces_.size() <= idle_ || servers_ == most_) {
      ready_.notify_one();
      return;
    }
    ++servers_;
  }
  (void)runtime_.spawn_blocking([this, poster = std::this_thread::get_id()] {
    serve(std::this_thread::get_id() == poster);
  });
}

void AtMost::serve(bool on_posting_thread) {
  std::unique_lock lock(mutex_);
  const std::size_t place = free_places_.back();
  free_places_.pop_back();
  for (;;) {
    if (pieces_.empty()) {
      // A server on the posting thread leaves once the queue is empty, so post can return; pool
      // servers wait for more pieces until stopping.
      if (on_posting_thread || stopping_) break;
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !pieces_.empty(); });
      --idle_;
      continue;
    }
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    lock.unlock();
    piece(place);
    piece = nullptr;  // its captures go before the lock is taken
    lock.lock();
  }
  free_places_.push_back(place);
  --servers_;
  ended_.notify_all();
}

}  // namespace mirvo::runtime
