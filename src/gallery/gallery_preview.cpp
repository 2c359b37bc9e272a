#include "gallery/gallery_preview.hpp"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gallery/area_scaler.hpp"
#include "gallery/exif_orientation.hpp"
#include "gallery/jpeg_decode.hpp"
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
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: channels = transparent ? 2 : 1; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = transparent ? 4 : 3; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
    case SPNG_COLOR_TYPE_INDEXED: channels = transparent ? 4 : 3; break;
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
  if (auto fits = check_decode_limit(width, height, stored, held); !fits) return std::unexpected(fits.error());
  if (chunks != 0 && chunks != SPNG_ECHUNKAVAIL) return std::unexpected(open_error(spng_strerror(chunks)));
  source = {width, height};

  PngRows rows{.width = width, .height = height, .bit_depth = ihdr.bit_depth, .colour_type = ihdr.color_type,
               .interlaced = interlaced};
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    int found = spng_get_plte(png.ctx, &plte);
    if (found == SPNG_ECHUNKAVAIL) found = SPNG_ENOPLTE;
    if (found != 0) return std::unexpected(open_error(spng_strerror(found)));
    for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
      rows.palette[i * 3] = plte.entries[i].red;
      rows.palette[i * 3 + 1] = plte.entries[i].green;
      rows.palette[i * 3 + 2] = plte.entries[i].blue;
    }
  }
  YuvImage out;
  if (shrinking) {
    allocate_420(state.scaled, target.width, target.height, out);
    out.at_target = true;
  } else {
    // Small images only: whole planes, which the enlarging scaler needs.
    allocate_420(state.decoded, width, height, out);
  }
  if (auto decoded = decode_png_rows(state, bytes, rows, out); !decoded) return std::unexpected(decoded.error());
  return out;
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

std::string turbo_error(tjhandle handle) {
  const char* text = tjGetErrorStr2(handle);
  return text != nullptr ? text : "unknown JPEG codec error";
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
