#include "gallery/gallery_preview.hpp"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "gallery/area_scaler.hpp"
#include "gallery/exif_orientation.hpp"
#include "gallery/jpeg_band_decode.hpp"
#include "gallery/png_picture_data.hpp"
#include "gallery/png_row_decode.hpp"
#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery {
namespace {

using namespace preview;

// Text and colour-profile chunks are inflated by the codec as it reads the
// chunks before the picture data, and a preview needs neither: what it keeps
// of all chunks together is held to this, counted in the decode's memory.
constexpr std::size_t PNG_CHUNK_MEMORY_LIMIT = 8 << 20;

struct SpngContext {
  spng_ctx* ctx = spng_ctx_new(0);
  SpngContext() {
    if (ctx != nullptr) spng_set_chunk_limits(ctx, PNG_CHUNK_MEMORY_LIMIT, PNG_CHUNK_MEMORY_LIMIT);
  }
  ~SpngContext() { spng_ctx_free(ctx); }
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
};


// The smallest DCT scaling (at most 1/1) that keeps both sides at least
// `headroom` times the target. A scaled IDCT drops every frequency above its
// new size, which an area average keeps in part: on noisy or finely woven
// pictures a preview shrunk mostly by the IDCT comes out visibly softer.
// With three times the target left, the area average does the shrinking
// that shows; a 24 MP picture is decoded whole, which costs little more,
// as decoding the entropy-coded data takes the larger part of the time.
constexpr double DCT_HEADROOM = 3.0;

tjscalingfactor choose_scaling(int width, int height, PreviewSize target, double headroom) {
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  tjscalingfactor best{1, 1};
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const auto& f = factors[i];
    if (f.num > f.denom) continue;
    if (TJSCALED(width, f) < target.width * headroom || TJSCALED(height, f) < target.height * headroom) continue;
    if (static_cast<long>(f.num) * best.denom < static_cast<long>(best.num) * f.denom) best = f;
  }
  return best;
}

std::string turbo_error(tjhandle handle) {
  const char* text = tjGetErrorStr2(handle);
  return text != nullptr ? text : "unknown JPEG codec error";
}

// A call that only warned (stray bytes between markers, as some cameras
// write) still yields a usable picture; a file that ends before its picture
// does is damaged: its preview and its original would show a grey remainder.
bool turbo_failed(tjhandle handle, int result) {
  if (result == 0) return false;
  if (tjGetErrorCode(handle) != TJERR_WARNING) return true;
  return std::string_view(turbo_error(handle)).starts_with("Premature end of JPEG file");
}

// The same after decoding: TurboJPEG's text is only its first warning's,
// and stray bytes before the picture data would hide data that ends early
// (at the end of the file or at an end marker closing a cut). After any
// warning, libjpeg reads the data through again and tells.
std::optional<std::string> turbo_decode_failure(tjhandle handle, int result, std::string_view bytes) {
  if (result == 0) return std::nullopt;
  if (tjGetErrorCode(handle) != TJERR_WARNING) return open_error(turbo_error(handle));
  if (auto damage = jpeg_data_damage(bytes)) return open_error(*damage);
  return std::nullopt;
}

// What the frame header and the first scan header say about how the codec
// will hold the picture.
struct JpegFrame {
  int width = 0;
  int height = 0;
  int components = 0;
  int h[4] = {1, 1, 1, 1};
  int v[4] = {1, 1, 1, 1};
  bool progressive = false;
  int first_scan_components = 0;
};

std::optional<JpegFrame> read_jpeg_frame(std::string_view bytes) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  JpegFrame frame;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF) {  // stray bytes between segments
      ++at;
      continue;
    }
    unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    std::size_t body = at + 4;
    if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && length >= 8) {
      frame.height = byte(body + 1) << 8 | byte(body + 2);
      frame.width = byte(body + 3) << 8 | byte(body + 4);
      frame.components = byte(body + 5);
      if (frame.components < 1 || frame.components > 4 || length < 8 + 3 * static_cast<std::size_t>(frame.components)) {
        return std::nullopt;
      }
      for (int c = 0; c < frame.components; ++c) {
        unsigned char factors = byte(body + 7 + 3 * static_cast<std::size_t>(c));
        frame.h[c] = std::max(1, factors >> 4);
        frame.v[c] = std::max(1, factors & 15);
      }
      frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    }
    if (marker == 0xDA) {
      if (frame.components == 0 || length < 3) return std::nullopt;
      frame.first_scan_components = byte(body);
      return frame;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The codec keeps the coefficients of every block of the picture when it
// needs more than one pass over them: a progressive file, or one whose
// components come in separate scans. 64 coefficients of 2 bytes per block,
// each component's blocks rounded up to whole groups of its sampling.
std::uint64_t jpeg_coefficient_bytes(const JpegFrame& frame) {
  if (!frame.progressive && frame.first_scan_components >= frame.components) return 0;
  int h_max = *std::max_element(frame.h, frame.h + frame.components);
  int v_max = *std::max_element(frame.v, frame.v + frame.components);
  std::uint64_t total = 0;
  for (int c = 0; c < frame.components; ++c) {
    auto blocks = [](int size, int factor, int max) {
      std::uint64_t samples = (static_cast<std::uint64_t>(size) * factor + max - 1) / max;
      std::uint64_t count = (samples + 7) / 8;
      return (count + factor - 1) / factor * factor;
    };
    total += blocks(frame.width, frame.h[c], h_max) * blocks(frame.height, frame.v[c], v_max) * 64 * 2;
  }
  return total;
}


// For banded decoding, the same headroom among the halving scalings only:
// their IDCTs are vectorised, the others' are not and take longer than the
// full-size one (a 24 MP picture at 3/4 or 7/8 decodes slower than whole).
tjscalingfactor choose_band_scaling(int width, int height, PreviewSize target) {
  tjscalingfactor best{1, 1};
  for (int denom = 2; denom <= 8; denom *= 2) {
    if (TJSCALED(width, (tjscalingfactor{1, denom})) < target.width * DCT_HEADROOM ||
        TJSCALED(height, (tjscalingfactor{1, denom})) < target.height * DCT_HEADROOM) {
      break;
    }
    best = {1, denom};
  }
  return best;
}

std::expected<YuvImage, std::string> decode_jpeg(PreviewWorkspace::State& state, std::string_view bytes,
                                                 PreviewSize& source) {
  tjhandle tj = state.decompressor.handle;
  if (tj == nullptr) return std::unexpected(open_error("the JPEG decoder could not be set up"));
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  // A sampling TurboJPEG has no name for fails the header call after the
  // sizes are read (subsampling -1); such a file still decodes to RGB.
  int header = tjDecompressHeader3(tj, data, size, &width, &height, &subsamp, &colorspace);
  if (turbo_failed(tj, header) && subsamp >= 0) {
    return std::unexpected(open_error(turbo_error(tj)));
  }
  if (width <= 0 || height <= 0) return std::unexpected(open_error("the JPEG image has no pixels"));
  bool grey = colorspace == TJCS_GRAY;
  PreviewSize target = fit_preview_size(width, height);
  auto scaling = choose_scaling(width, height, target, DCT_HEADROOM);
  int scaled_width = TJSCALED(width, scaling);
  int scaled_height = TJSCALED(height, scaling);
  bool four_components = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  bool via_rgb = colorspace == TJCS_RGB || (subsamp < 0 && !four_components);
  std::uint64_t stored = pixels(width, height) * (grey ? 1 : 3);
  if (!via_rgb && !four_components) {
    auto band_scaling = choose_band_scaling(width, height, target);
    if (auto decoded = decode_jpeg_bands(state, bytes, target, band_scaling, stored)) {
      if (*decoded) source = {width, height};
      return std::move(*decoded);
    }
  }

  std::uint64_t held = planes_420_bytes(scaled_width, scaled_height) + planes_420_bytes(target.width, target.height);
  if (via_rgb || four_components) held += pixels(scaled_width, scaled_height) * (four_components ? 4 : 3);
  if (auto frame = read_jpeg_frame(bytes)) held += jpeg_coefficient_bytes(*frame);
  if (auto error = check_decode_limit(width, height, stored, held)) {
    return std::unexpected(*error);
  }
  source = {width, height};
  const int flags = TJFLAG_LIMITSCANS;

  YuvImage image;
  if (via_rgb) {
    // Raw planes of a file stored as R, G, B would be taken for Y, Cb, Cr,
    // and a sampling TurboJPEG knows no plane layout for has no raw planes:
    // decode those to RGB and convert instead.
    std::size_t row_bytes = static_cast<std::size_t>(scaled_width) * 3;
    std::uint8_t* rgb = state.rows.get(row_bytes * static_cast<std::size_t>(scaled_height));
    int result = tjDecompress2(tj, data, size, rgb, scaled_width, static_cast<int>(row_bytes), scaled_height,
                               TJPF_RGB, flags);
    if (auto failure = turbo_decode_failure(tj, result, bytes)) {
      return std::unexpected(*failure);
    }
    allocate_420(state.decoded, scaled_width, scaled_height, image);
    rgb_to_planes(rgb, static_cast<int>(row_bytes), scaled_width, scaled_height, image, 0);
    return image;
  }
  if (four_components) {
    // No YUV output for four-component files: decode to CMYK and convert
    // (Adobe writes the inks inverted, so C*K gives red directly).
    std::size_t row_bytes = static_cast<std::size_t>(scaled_width) * 4;
    std::uint8_t* cmyk = state.rows.get(row_bytes * static_cast<std::size_t>(scaled_height));
    int result = tjDecompress2(tj, data, size, cmyk, scaled_width, static_cast<int>(row_bytes), scaled_height,
                               TJPF_CMYK, flags);
    if (auto failure = turbo_decode_failure(tj, result, bytes)) {
      return std::unexpected(*failure);
    }
    for (std::size_t i = 0, n = static_cast<std::size_t>(scaled_width) * scaled_height; i < n; ++i) {
      const std::uint8_t* p = cmyk + i * 4;
      std::uint8_t* q = cmyk + i * 3;  // never overtakes the read position
      unsigned k = p[3];
      std::uint8_t r = static_cast<std::uint8_t>((p[0] * k + 127) / 255);
      std::uint8_t g = static_cast<std::uint8_t>((p[1] * k + 127) / 255);
      std::uint8_t b = static_cast<std::uint8_t>((p[2] * k + 127) / 255);
      q[0] = r, q[1] = g, q[2] = b;
    }
    allocate_420(state.decoded, scaled_width, scaled_height, image);
    rgb_to_planes(cmyk, scaled_width * 3, scaled_width, scaled_height, image, 0);
    return image;
  }

  int component_count = grey ? 1 : 3;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  for (int c = 0; c < component_count; ++c) {
    int plane_width = tjPlaneWidth(c, scaled_width, subsamp);
    int plane_height = tjPlaneHeight(c, scaled_height, subsamp);
    if (plane_width <= 0 || plane_height <= 0) return std::unexpected(open_error(tjGetErrorStr2(nullptr)));
    image.planes[c] = make_plane(state.decoded[c], plane_width, plane_height);
    planes[c] = image.planes[c].data;
    strides[c] = plane_width;
  }
  int result = tjDecompressToYUVPlanes(tj, data, size, planes, scaled_width, strides, scaled_height, flags);
  if (auto failure = turbo_decode_failure(tj, result, bytes)) {
    return std::unexpected(*failure);
  }
  if (grey) {
    // Neutral chroma turns the grey image into three equal components.
    for (int c = 1; c < 3; ++c) {
      image.planes[c] = make_plane(state.decoded[c], (scaled_width + 1) / 2, (scaled_height + 1) / 2);
      std::memset(image.planes[c].data, 128,
                  static_cast<std::size_t>(image.planes[c].width) * image.planes[c].height);
    }
  }
  return image;
}




// The codec stops reading the picture data after the last row: its CRC,
// its checksum and any data beyond the rows would go unread. The split
// decode's reader checks it whole on a thread of its own meanwhile.
// Where no thread can be had, the check is done before the decode. Its
// thread holds `this`, so a check is neither copied nor moved.
class PictureDataCheck {
public:
  PictureDataCheck(const runtime::ThreadStarter& threads, std::string_view bytes, std::uint64_t stored_bytes,
                   inflate_state& inflater)
      : thread_(threads, [this, bytes, stored_bytes, &inflater](runtime::Placement) {
          failure_ = check_png_picture_data(bytes, stored_bytes, inflater);
        }) {}
  PictureDataCheck(const PictureDataCheck&) = delete;
  PictureDataCheck& operator=(const PictureDataCheck&) = delete;

  // The codec's rows, or what the check found wrong with the data.
  std::expected<YuvImage, std::string> verdict(YuvImage image) {
    thread_.join();
    if (failure_) return std::unexpected(*failure_);
    return image;
  }

private:
  std::optional<std::string> failure_;
  runtime::HelperThread thread_;
};

std::expected<YuvImage, std::string> decode_png(PreviewWorkspace::State& state, std::string_view bytes,
                                                PreviewSize& source) {
  SpngContext png;
  if (png.ctx == nullptr) return std::unexpected(open_error("the PNG decoder could not be set up"));
  int result = spng_set_png_buffer(png.ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (result == 0) result = spng_get_ihdr(png.ctx, &ihdr);
  if (result != 0) return std::unexpected(open_error(spng_strerror(result)));
  auto width = static_cast<int>(ihdr.width);
  auto height = static_cast<int>(ihdr.height);

  // Full-size decoded pixels in the file's own colour type; a transparency
  // chunk expands to an alpha channel. Asking for it reads every chunk
  // before the picture data: any fault in them but its absence refuses the
  // file, after a header that is too big to open.
  spng_trns trns{};
  int chunks = spng_get_trns(png.ctx, &trns);
  bool transparent = chunks == 0;
  std::uint64_t channels = 3;
  int stored_channels = 3;  // samples per pixel in the file
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: channels = transparent ? 2 : 1, stored_channels = 1; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2, stored_channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = transparent ? 4 : 3; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4, stored_channels = 4; break;
    case SPNG_COLOR_TYPE_INDEXED: channels = transparent ? 4 : 3, stored_channels = 1; break;
    default: break;
  }
  PreviewSize target = fit_preview_size(width, height);
  bool shrinking = target.width <= width && target.height <= height;
  bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  // An interlaced image is whole before its first row is complete; any
  // other is scaled as it is decoded, unless it is to be enlarged.
  std::uint64_t held = planes_420_bytes(target.width, target.height) + PNG_CHUNK_MEMORY_LIMIT + sizeof(inflate_state);
  if (interlaced) held += pixels(width, height) * 3;
  if (shrinking) {
    held += (interlaced ? 0
                        : RowRing::bytes(width, 4) + (RowRing::ROWS * 3 + 4) * static_cast<std::uint64_t>(width)) +
            4 * static_cast<std::uint64_t>(width) + 3 * AreaScaler::working_bytes(width, target.width);
  } else {
    held += planes_420_bytes(width, height) + 2 * row_bytes;
  }
  std::uint64_t stored = pixels(width, height) * channels * (ihdr.bit_depth == 16 ? 2 : 1);
  if (auto error = check_decode_limit(width, height, stored, held)) return std::unexpected(*error);
  if (chunks != 0 && chunks != SPNG_ECHUNKAVAIL) return std::unexpected(open_error(spng_strerror(chunks)));
  source = {width, height};

  bool split = shrinking && !interlaced && ihdr.bit_depth == 8 && !transparent &&
               (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  YuvImage out;
  if (split) {
    allocate_420(state.scaled, target.width, target.height, out);
    out.at_target = true;
    std::size_t bpp = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
    if (auto failure = decode_png_rows_split(state, bytes, width, height, bpp, out)) return std::unexpected(*failure);
    return out;
  }
  PictureDataCheck check(state.threads, bytes,
                         png_stored_bytes(ihdr.width, ihdr.height, stored_channels * ihdr.bit_depth, interlaced),
                         *state.inflater);

  // RGB8 output drops an alpha channel, leaving the stored colours.
  if (!shrinking) {
    // Small images only: whole planes, which the enlarging scaler needs.
    allocate_420(state.decoded, width, height, out);
    std::uint8_t* rgb = nullptr;
    if (interlaced) {
      std::size_t length = 0;
      result = spng_decoded_image_size(png.ctx, SPNG_FMT_RGB8, &length);
      rgb = result == 0 ? state.rows.get(length) : nullptr;
      if (result == 0) result = spng_decode_image(png.ctx, rgb, length, SPNG_FMT_RGB8, 0);
      if (result != 0) return std::unexpected(open_error(spng_strerror(result)));
      rgb_to_planes(rgb, static_cast<int>(row_bytes), width, height, out, 0);
      return check.verdict(out);
    }
    result = spng_decode_image(png.ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
    if (result != 0) return std::unexpected(open_error(spng_strerror(result)));
    rgb = state.rows.get(row_bytes * 2);
    for (int y = 0; y < height; y += 2) {
      int pair = std::min(2, height - y);
      for (int i = 0; i < pair; ++i) {
        result = spng_decode_row(png.ctx, rgb + row_bytes * i, row_bytes);
        if (result != 0 && !(result == SPNG_EOI && y + i == height - 1)) {
          return std::unexpected(open_error(spng_strerror(result)));
        }
      }
      rgb_to_planes(rgb, static_cast<int>(row_bytes), width, pair, out, y);
    }
    return check.verdict(out);
  }

  allocate_420(state.scaled, target.width, target.height, out);
  out.at_target = true;
  if (interlaced) {
    std::size_t length = 0;
    result = spng_decoded_image_size(png.ctx, SPNG_FMT_RGB8, &length);
    std::uint8_t* rgb = result == 0 ? state.rows.get(length) : nullptr;
    if (result == 0) result = spng_decode_image(png.ctx, rgb, length, SPNG_FMT_RGB8, 0);
    if (result != 0) return std::unexpected(open_error(spng_strerror(result)));
    PlaneFeeder(state, width, height, out).feed(rgb, height);
    return check.verdict(out);
  }

  result = spng_decode_image(png.ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
  if (result != 0) return std::unexpected(open_error(spng_strerror(result)));
  RowRing ring(state.rows.get(static_cast<std::size_t>(RowRing::bytes(width))), row_bytes);
  PlaneFeeder feeder(state, width, height, out);
  RingScaler scaling(state.threads, ring, [&ring, &feeder](std::uint64_t chunk, int count) {
    feeder.feed(ring.slot(chunk), count);
    ring.release();
    return true;
  });
  std::optional<std::string> failure;
  for (std::uint64_t chunk = 0, y = 0; y < static_cast<std::uint64_t>(height) && !failure; ++chunk) {
    if (!ring.wait_free(chunk)) break;
    std::uint8_t* rows = ring.slot(chunk);
    int count = static_cast<int>(std::min<std::uint64_t>(RowRing::ROWS, height - y));
    for (int i = 0; i < count; ++i, ++y) {
      result = spng_decode_row(png.ctx, rows + row_bytes * i, row_bytes);
      if (result != 0 && !(result == SPNG_EOI && y == static_cast<std::uint64_t>(height) - 1)) {
        failure = open_error(spng_strerror(result));
        break;
      }
    }
    if (!failure) ring.publish(count);
  }
  ring.close();
  scaling.join();
  if (failure) return std::unexpected(*failure);
  return check.verdict(out);
}

bool is_png(std::string_view bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

// Area average when shrinking, linear interpolation when enlarging. A big
// plane is shrunk in parts on threads of their own: the two chroma planes
// on one, the luma plane in two bands of target rows on the others.
YuvImage scale_planes(PreviewWorkspace::State& state, const YuvImage& source, PreviewSize target) {
  YuvImage out;
  allocate_420(state.scaled, target.width, target.height, out);
  auto shrinking = [&](int c) {
    return out.planes[c].width <= source.planes[c].width && out.planes[c].height <= source.planes[c].height;
  };
  auto scale = [&](int c, AreaScaler& area, int first_row, int end_row) {
    const Plane& from = source.planes[c];
    const Plane& to = out.planes[c];
    if (shrinking(c)) {
      area.scale_band(from.data, from.width, from.height, to.data, to.width, to.height, first_row, end_row);
    } else {
      libyuv::ScalePlane(from.data, from.width, from.width, from.height, to.data, to.width, to.width, to.height,
                         libyuv::kFilterBilinear);
    }
  };
  auto whole = [&](int c) { scale(c, state.area[c], 0, out.planes[c].height); };
  if (!shrinking(0) || pixels(source.planes[0].width, source.planes[0].height) < 1'000'000) {
    for (int c = 0; c < 3; ++c) whole(c);
    return out;
  }
  int middle = out.planes[0].height / 2;
  runtime::HelperThread chroma(state.threads, [&](runtime::Placement) {
    whole(1);
    whole(2);
  });
  runtime::HelperThread lower(state.threads,
                              [&](runtime::Placement) { scale(0, state.area[3], middle, out.planes[0].height); });
  scale(0, state.area[0], 0, middle);
  chroma.join();
  lower.join();
  return out;
}

// Turns the stored grid the way its EXIF orientation says: each case is a
// rotation, after an upside-down flip for the mirrored ones.
YuvImage orient_planes(PreviewWorkspace::State& state, const YuvImage& image, int orientation) {
  bool flip = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
  libyuv::RotationMode mode = libyuv::kRotate0;
  switch (orientation) {
    case 2: case 3: mode = libyuv::kRotate180; break;
    case 5: case 6: mode = libyuv::kRotate90; break;
    case 7: case 8: mode = libyuv::kRotate270; break;
    default: break;
  }
  bool turned = mode == libyuv::kRotate90 || mode == libyuv::kRotate270;
  YuvImage out;
  for (int c = 0; c < 3; ++c) {
    const Plane& from = image.planes[c];
    int width = turned ? from.height : from.width;
    int height = turned ? from.width : from.height;
    out.planes[c] = make_plane(state.oriented[c], width, height);
    libyuv::RotatePlane(from.data, from.width, out.planes[c].data, width, from.width,
                        flip ? -from.height : from.height, mode);
  }
  return out;
}

std::expected<std::string, std::string> encode_planes(PreviewWorkspace::State& state, const YuvImage& image) {
  tjhandle tj = state.compressor.handle;
  if (tj == nullptr) return std::unexpected(encode_error("the JPEG encoder could not be set up"));
  int width = image.planes[0].width;
  int height = image.planes[0].height;
  unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
  unsigned char* jpeg = state.jpeg.get(capacity);
  unsigned long size = capacity;
  const unsigned char* planes[3] = {image.planes[0].data, image.planes[1].data, image.planes[2].data};
  int strides[3] = {image.planes[0].width, image.planes[1].width, image.planes[2].width};
  // The encoder reads luma in whole pairs of rows and columns (4:2:0): an
  // odd last row or column is repeated rather than read from beyond the plane.
  int even_width = (width + 1) & ~1;
  int even_height = (height + 1) & ~1;
  if (even_width != width || even_height != height) {
    std::uint8_t* padded = state.padded.get(static_cast<std::size_t>(even_width) * even_height);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* from = image.planes[0].data + static_cast<std::size_t>(y) * width;
      std::uint8_t* to = padded + static_cast<std::size_t>(y) * even_width;
      std::memcpy(to, from, static_cast<std::size_t>(width));
      if (even_width != width) to[width] = from[width - 1];
    }
    if (even_height != height) {
      std::memcpy(padded + static_cast<std::size_t>(height) * even_width,
                  padded + static_cast<std::size_t>(height - 1) * even_width, static_cast<std::size_t>(even_width));
    }
    planes[0] = padded;
    strides[0] = even_width;
  }
  if (tjCompressFromYUVPlanes(tj, planes, width, strides, height, TJSAMP_420, &jpeg, &size, PREVIEW_JPEG_QUALITY,
                              TJFLAG_NOREALLOC) != 0) {
    return std::unexpected(encode_error(turbo_error(tj)));
  }
  return std::string(reinterpret_cast<const char*>(jpeg), size);
}

std::expected<std::string, std::string> render_with(std::string_view bytes, PreviewWorkspace::State& state) {
  PreviewSize source;
  int orientation = 1;
  YuvImage scaled;
  if (is_png(bytes)) {
    // Comes out at the target size: scaled while it is decoded.
    auto decoded = decode_png(state, bytes, source);
    if (!decoded) return std::unexpected(decoded.error());
    scaled = decoded->at_target ? *decoded
                                : scale_planes(state, *decoded, fit_preview_size(source.width, source.height));
  } else if (is_jpeg(bytes)) {
    auto decoded = decode_jpeg(state, bytes, source);
    if (!decoded) return std::unexpected(decoded.error());
    orientation = jpeg_exif_orientation(bytes);
    scaled = decoded->at_target ? *decoded
                                : scale_planes(state, *decoded, fit_preview_size(source.width, source.height));
  } else {
    return std::unexpected(open_error("the image format is not supported (only PNG and JPEG are decoded)"));
  }
  if (orientation == 1) return encode_planes(state, scaled);
  return encode_planes(state, orient_planes(state, scaled, orientation));
}

}  // namespace

PreviewSize fit_preview_size(int width, int height) {
  double ratio = std::min(static_cast<double>(PREVIEW_MAX_SIDE) / width, static_cast<double>(PREVIEW_MAX_SIDE) / height);
  auto side = [ratio](int length) { return std::max(1, static_cast<int>(std::round(length * ratio))); };
  return {side(width), side(height)};
}

std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes, PreviewWorkspace& workspace) {
  // A render cut short by an exception has grown the buffers all the same.
  struct Finish {
    PreviewWorkspace& workspace;
    ~Finish() { workspace.finish_render(); }
  } finish{workspace};
  return render_with(bytes, workspace.state());
}

std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes) {
  PreviewWorkspace workspace;  // gone with this render: nothing to give back early
  return render_with(bytes, workspace.state());
}

}  // namespace mirvo::gallery
