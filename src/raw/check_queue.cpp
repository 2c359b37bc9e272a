/*
 * Posts each check to an AtMost runner, which hands it a place index; that place's buffer is made
 * on first use and reused after.
 */
#include "raw/check_queue.hpp"

#include <algorithm>
#include <utility>

#include "raw/file_digest.hpp"

namespace mirvo::raw {

// There is at least one buffer slot, even when most is 0.
CheckQueue::CheckQueue(runtime::Runtime& runtime, std::size_t most)
    : buffers_(std::max<std::size_t>(most, 1)), checks_(runtime, most) {}

void CheckQueue::post(Task task) {
  checks_.post([this, task = std::move(task)](std::size_t place) {
    auto& buffer = buffers_[place];
    if (!buffer) buffer = std::make_unique<files::AlignedBuffer>(HASH_CHUNK_SIZE);
    task(buffer->span());
  });
}

}  // namespace mirvo::raw
