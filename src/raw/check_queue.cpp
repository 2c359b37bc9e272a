#include "raw/check_queue.hpp"

#include <algorithm>
#include <utility>

#include "raw/file_digest.hpp"

namespace mirvo::raw {

CheckQueue::CheckQueue(runtime::Runtime& runtime, std::size_t most)
    : runtime_(runtime), most_(std::max<std::size_t>(most, 1)) {}

CheckQueue::~CheckQueue() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  ended_.wait(lock, [&] { return servers_ == 0; });
}

void CheckQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() <= idle_ || servers_ == most_) {
      ready_.notify_one();
      return;
    }
    ++servers_;
  }
  (void)runtime_.spawn_blocking([this] { serve(); });
}

void CheckQueue::serve() {
  const bool on_copying_thread = std::this_thread::get_id() == copying_thread_;
  std::unique_lock lock(mutex_);
  files::AlignedBuffer buffer = take_buffer(lock);
  for (;;) {
    if (tasks_.empty()) {
      if (on_copying_thread || stopping_) break;
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      continue;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task(buffer.span());
    task = nullptr;
    lock.lock();
  }
  spare_.push_back(std::move(buffer));
  --servers_;
  ended_.notify_all();
}

files::AlignedBuffer CheckQueue::take_buffer(std::unique_lock<std::mutex>& lock) {
  if (!spare_.empty()) {
    files::AlignedBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  lock.unlock();
  files::AlignedBuffer buffer(HASH_CHUNK_SIZE);
  lock.lock();
  return buffer;
}

}  // namespace mirvo::raw
