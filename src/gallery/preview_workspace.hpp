// What the preview's decoders share: the workspace's buffers and codec
// handles, 8-bit planes, the decode limit's check, and the ring that hands
// rows from a decoder to the thread that scales them.
#pragma once

#include <isa-l/igzip_lib.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gallery/area_scaler.hpp"
#include "gallery/gallery_preview.hpp"
#include "runtime/thread_starter.hpp"

namespace mirvo::gallery {
namespace preview {

// A byte buffer that only grows, so its pages stay mapped between renders.
class Buffer {
public:
  std::uint8_t* get(std::size_t size) {
    if (size > capacity_) {
      data_.reset();
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }
  std::size_t capacity() const { return capacity_; }

private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

struct TurboHandle {
  tjhandle handle;
  ~TurboHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
};

// One 8-bit plane inside a workspace buffer.
struct Plane {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
};

// Y, Cb, Cr at whatever subsampling the source had.
struct YuvImage {
  Plane planes[3];
  bool at_target = false;  // already scaled to the preview's size
};

std::string open_error(std::string_view detail);
std::string encode_error(std::string_view detail);

// `stored` is what the file's own pixels take at full size, `held` what the
// decode really allocates (whole images, coefficient buffers, planes); both
// are to stay within the limit, and both are known from the header alone.
std::expected<void, std::string> check_decode_limit(int width, int height, std::uint64_t stored, std::uint64_t held);

inline std::uint64_t pixels(int width, int height) {
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Y at full size, Cb and Cr at half size in both directions.
inline std::uint64_t planes_420_bytes(int width, int height) {
  return pixels(width, height) + 2 * pixels((width + 1) / 2, (height + 1) / 2);
}

Plane make_plane(Buffer& buffer, int width, int height);

// Fills the three 4:2:0 planes from RGB rows (full-range BT.601, as JFIF).
void rgb_to_planes(const std::uint8_t* rgb, int stride, int width, int height, YuvImage& out, int first_row);

void allocate_420(Buffer* buffers, int width, int height, YuvImage& out);

// Rows handed from a decoder to the thread that converts and scales them:
// a ring of chunks, so decoding (inflating, or a JPEG's entropy decoding,
// neither of which can be split) never waits for the scaling.
class RowRing {
public:
  static constexpr int SLOTS = 4;
  static constexpr int ROWS = 16;  // even: row pairs never straddle two chunks

  static std::uint64_t bytes(int width, std::uint64_t row_extra_bytes_per_pixel = 3) {
    return static_cast<std::uint64_t>(SLOTS) * ROWS * (static_cast<std::uint64_t>(width) * row_extra_bytes_per_pixel + 1);
  }

  RowRing(std::uint8_t* memory, std::size_t row_bytes, std::size_t rows_per_slot = ROWS)
      : memory_(memory), slot_bytes_(row_bytes * rows_per_slot) {}

  std::uint8_t* slot(std::uint64_t chunk) const { return memory_ + static_cast<std::size_t>(chunk % SLOTS) * slot_bytes_; }

  // Decoder side: waits for a free slot for `chunk`; false once abandoned.
  bool wait_free(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return chunk < consumed_ + SLOTS || abandoned_; });
    return !abandoned_;
  }
  void publish(int rows) {
    std::uint64_t chunk = 0;
    {
      std::lock_guard lock(mutex_);
      counts_[produced_ % SLOTS] = rows;
      chunk = produced_++;
      changed_.notify_all();
      if (!inline_step_ || abandoned_) return;
    }
    // No scaler thread: the decoder's thread scales the chunk itself.
    if (!inline_step_(chunk, rows)) inline_step_ = nullptr;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Waits until the scaler has released every chunk published so far.
  void wait_drained() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return consumed_ == produced_ || abandoned_; });
  }

  // Scaler side, one chunk: its rows are scaled and the slot released;
  // false stops the scaling (the step abandons the ring first).
  using Step = std::function<bool(std::uint64_t chunk, int rows)>;
  // On the scaler's own thread: every chunk in turn until the ring closes.
  void consume(const Step& step) {
    for (std::uint64_t chunk = 0;; ++chunk) {
      int count = wait_filled(chunk);
      if (count == 0 || !step(chunk, count)) return;
    }
  }
  // Without a scaler thread: each chunk as the decoder publishes it, on the
  // decoder's thread. Set before the first chunk is published.
  void consume_as_published(Step step) { inline_step_ = std::move(step); }

  // Scaler side: the row count of `chunk`, or 0 when no more come.
  int wait_filled(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return chunk < produced_ || closed_; });
    return chunk < produced_ ? counts_[chunk % SLOTS] : 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++consumed_;
    changed_.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }

private:
  std::uint8_t* memory_;
  std::size_t slot_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  int counts_[SLOTS] = {};
  bool closed_ = false;
  bool abandoned_ = false;
  Step inline_step_;  // only touched on the decoder's thread
};

// A ring's scaler beside its decoder: on a thread of its own, or where the
// system gives none, on the decoder's thread chunk by chunk.
class RingScaler {
public:
  RingScaler(const runtime::ThreadStarter& threads, RowRing& ring, RowRing::Step step)
      : helper_(threads, [&ring, step = std::move(step)](runtime::Placement where) mutable {
          if (where == runtime::Placement::own_thread) {
            ring.consume(step);
          } else {
            ring.consume_as_published(std::move(step));
          }
        }) {}
  void join() { helper_.join(); }

private:
  runtime::HelperThread helper_;
};

}  // namespace preview

// Buffers of everyday photos are kept between renders: those of a 24 MP
// JPEG shrunk in bands take about 11 MiB, of a 50 MP one about 12 MiB.
inline constexpr std::size_t PREVIEW_WORKSPACE_KEPT_BYTES = std::size_t{32} << 20;

struct PreviewWorkspace::State {
  JpegTransforms transforms = JpegTransforms::deferred_where_possible;
  runtime::ThreadStarter threads;  // where the decoders' helper threads come from
  preview::TurboHandle compressor{tjInitCompress()};
  preview::Buffer decoded[3];
  preview::Buffer scaled[3];
  preview::Buffer oriented[3];
  preview::Buffer rows;
  preview::Buffer previous_row;
  preview::Buffer rgb_rows;
  preview::Buffer picture;  // an interlaced PNG put together from its passes
  preview::Buffer padded;
  preview::Buffer jpeg;
  preview::Buffer blocks;  // coefficient blocks waiting for their inverse DCT
  AreaScaler area[4];      // Y, Cb, Cr, and a second band of Y
  std::unique_ptr<inflate_state> inflater = std::make_unique<inflate_state>();  // about 85 KiB

  std::size_t buffer_bytes() const;
};

namespace preview {

// Converts RGB rows to 4:2:0 a pair at a time and feeds the three area
// scalers, which write the target planes.
class PlaneFeeder {
public:
  PlaneFeeder(PreviewWorkspace::State& state, int width, int height, YuvImage& target);

  // `count` rows of RGB, an even number except for the image's last rows.
  void feed(const std::uint8_t* rgb, int count);

private:
  int width_;
  std::uint8_t* y_rows_;
  std::uint8_t* u_row_;
  std::uint8_t* v_row_;
  AreaScaler* scalers_;
};

}  // namespace preview
}  // namespace mirvo::gallery
