// render_gallery_preview: turns a downloaded PNG or JPEG into the gallery's
// preview JPEG, fitted into a 1800 x 1800 box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/thread_starter.hpp"

namespace mirvo::gallery {

inline constexpr int PREVIEW_MAX_SIDE = 1800;
inline constexpr int PREVIEW_JPEG_QUALITY = 82;
// Images whose full-size decoded pixels would need more are refused.
inline constexpr std::uint64_t PREVIEW_DECODE_LIMIT = 536'870'912;

struct PreviewSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

// The size that fills the box with the longer side and keeps the aspect
// ratio (sides rounded half away from zero, at least 1).
PreviewSize fit_preview_size(int width, int height);

// Where a shrunk JPEG's inverse DCT runs: on the scaling thread where the
// processor and the codec's release allow it, or always inside the codec on
// the decoding thread (the same previews, bit for bit; for comparing them).
enum class JpegTransforms { deferred_where_possible, inline_only };

// Codec handles and pixel buffers of one rendering worker. An everyday
// photo needs megabytes of planes; keeping them between renders saves the
// page faults of fresh allocations. The buffers of a photo far above that
// are given back when its render ends. Not for use by two threads at once.
// The decoders' helper threads come from `threads` (a starter of its own
// unless given the run time's).
class PreviewWorkspace {
public:
  explicit PreviewWorkspace(JpegTransforms transforms = JpegTransforms::deferred_where_possible);
  explicit PreviewWorkspace(runtime::ThreadStarter threads,
                            JpegTransforms transforms = JpegTransforms::deferred_where_possible);
  ~PreviewWorkspace();
  PreviewWorkspace(const PreviewWorkspace&) = delete;
  PreviewWorkspace& operator=(const PreviewWorkspace&) = delete;

  struct State;
  State& state() { return *state_; }
  // After each render, also one that failed or threw: gives back everything
  // held once it passes what everyday photos need, codec handles included.
  void finish_render();

private:
  std::unique_ptr<State> state_;
};

// The preview's JPEG bytes (baseline, quality 82, three components, JFIF,
// no EXIF or colour profile), or a reason text for the photographer.
// The format is found from the content; a JPEG's EXIF orientation is applied.
std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes, PreviewWorkspace& workspace);
std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes);

}  // namespace mirvo::gallery
