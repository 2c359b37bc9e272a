/*
 * Keeps a preview render's reusable buffers, codec state and thread starter in one State, and
 * drops the State after a render whose buffers grew past PREVIEW_WORKSPACE_KEPT_BYTES. The preview
 * helpers form error texts, check the decode memory limit, lay out 4:2:0 planes, turn RGB rows
 * into those planes, and stream RGB rows two at a time through the three area scalers. PlaneFeeder
 * must be built before any feed and takes its scratch rows from `state.decoded`.
 */
#include "gallery/preview_workspace.hpp"

#include <libyuv/convert.h>

#include <algorithm>
#include <utility>

namespace mirvo::gallery {

// Delegates with a default ThreadStarter.
PreviewWorkspace::PreviewWorkspace(JpegTransforms transforms)
    : PreviewWorkspace(runtime::ThreadStarter(), transforms) {}

PreviewWorkspace::PreviewWorkspace(runtime::ThreadStarter threads, JpegTransforms transforms)
    : state_(std::make_unique<State>()) {
  state_->transforms = transforms;
  state_->threads = std::move(threads);
}
PreviewWorkspace::~PreviewWorkspace() = default;

// Sums the capacity of every buffer, including the three of each per-plane set.
std::size_t PreviewWorkspace::State::buffer_bytes() const {
  std::size_t total = rows.capacity() + previous_row.capacity() + rgb_rows.capacity() + picture.capacity() +
                      padded.capacity() + jpeg.capacity() + blocks.capacity();
  for (int c = 0; c < 3; ++c) total += decoded[c].capacity() + scaled[c].capacity() + oriented[c].capacity();
  return total;
}

// Freed pages of blocks this big go back to the system (the allocator maps
// them on their own); the codec handles and scalers are made anew with the
// rest, so nothing of the big photo stays.
void PreviewWorkspace::finish_render() {
  // Workspaces at or under the limit keep their buffers for the next render.
  if (state_->buffer_bytes() <= PREVIEW_WORKSPACE_KEPT_BYTES) return;
  // The transforms and thread starter live inside State, so they are saved before the reset and
  // put into the new one.
  JpegTransforms transforms = state_->transforms;
  runtime::ThreadStarter threads = state_->threads;
  state_.reset();
  state_ = std::make_unique<State>();
  state_->transforms = transforms;
  state_->threads = std::move(threads);
}

namespace preview {

std::string open_error(std::string_view detail) { return "Fotoğraf açılamadı: " + std::string(detail); }
std::string encode_error(std::string_view detail) { return "Önizleme üretilemedi: " + std::string(detail); }

// Whichever is larger, the stored bytes or the bytes held while decoding, is checked against the
// limit.
std::expected<void, std::string> check_decode_limit(int width, int height, std::uint64_t stored, std::uint64_t held) {
  std::uint64_t needed = std::max(stored, held);
  if (needed <= PREVIEW_DECODE_LIMIT) return {};
  return std::unexpected(open_error("the image needs " + std::to_string(needed) + " bytes of memory (" +
                                    std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels), more than the limit of " + std::to_string(PREVIEW_DECODE_LIMIT)));
}

Plane make_plane(Buffer& buffer, int width, int height) {
  return Plane{buffer.get(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)), width, height};
}

void rgb_to_planes(const std::uint8_t* rgb, int stride, int width, int height, YuvImage& out, int first_row) {
  const Plane& y = out.planes[0];
  const Plane& u = out.planes[1];
  const Plane& v = out.planes[2];
  // libyuv reads RAW as R, G, B bytes and writes full-range 4:2:0. `first_row` starts a band
  // inside the planes, with its chroma at row first_row / 2.
  libyuv::RAWToJ420(rgb, stride, y.data + static_cast<std::size_t>(first_row) * y.width, y.width,
                    u.data + static_cast<std::size_t>(first_row / 2) * u.width, u.width,
                    v.data + static_cast<std::size_t>(first_row / 2) * v.width, v.width, width, height);
}

void allocate_420(Buffer* buffers, int width, int height, YuvImage& out) {
  // Chroma is rounded up, so a picture 5 wide has chroma 3 wide.
  int chroma_width = (width + 1) / 2;
  int chroma_height = (height + 1) / 2;
  out.planes[0] = make_plane(buffers[0], width, height);
  out.planes[1] = make_plane(buffers[1], chroma_width, chroma_height);
  out.planes[2] = make_plane(buffers[2], chroma_width, chroma_height);
}

PlaneFeeder::PlaneFeeder(PreviewWorkspace::State& state, int width, int height, YuvImage& target)
    : width_(width) {
  int chroma_width = (width + 1) / 2;
  // Two luma rows and one row of each chroma plane: the yield of one row pair.
  y_rows_ = state.decoded[0].get(static_cast<std::size_t>(width) * 2);
  u_row_ = state.decoded[1].get(static_cast<std::size_t>(chroma_width));
  v_row_ = state.decoded[2].get(static_cast<std::size_t>(chroma_width));
  scalers_ = state.area;
  for (int c = 0; c < 3; ++c) {
    const Plane& to = target.planes[c];
    // Each scaler shrinks its plane from the source size (chroma rounded up) to the target plane's
    // size.
    scalers_[c].start(c == 0 ? width : chroma_width, c == 0 ? height : (height + 1) / 2, to.data, to.width,
                      to.height);
  }
}

void PlaneFeeder::feed(const std::uint8_t* rgb, int count) {
  std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
  int chroma_width = (width_ + 1) / 2;
  // Each pair of rows yields two luma rows and one chroma row. An odd last row is converted alone
  // and still pushes one chroma row.
  for (int y = 0; y < count; y += 2) {
    int pair = std::min(2, count - y);
    libyuv::RAWToJ420(rgb + row_bytes * y, static_cast<int>(row_bytes), y_rows_, width_, u_row_, chroma_width,
                      v_row_, chroma_width, width_, pair);
    for (int i = 0; i < pair; ++i) scalers_[0].push_row(y_rows_ + static_cast<std::size_t>(width_) * i);
    scalers_[1].push_row(u_row_);
    scalers_[2].push_row(v_row_);
  }
}

}  // namespace preview
}  // namespace mirvo::gallery
