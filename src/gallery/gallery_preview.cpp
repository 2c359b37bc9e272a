#include "gallery/gallery_preview.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <spng.h>
#include <turbojpeg.h>
// After <cstdio>: jpeglib.h uses FILE without including it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
// libjpeg's module interface, for handing the inverse DCT to another thread.
#include <jpegint.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "gallery/area_scaler.hpp"
#include "gallery/exif_orientation.hpp"

namespace mirvo::gallery {
namespace {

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

struct SpngContext {
  spng_ctx* ctx = spng_ctx_new(0);
  ~SpngContext() { spng_ctx_free(ctx); }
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

std::string open_error(std::string_view detail) { return "Fotoğraf açılamadı: " + std::string(detail); }
std::string encode_error(std::string_view detail) { return "Önizleme üretilemedi: " + std::string(detail); }

// `stored` is what the file's own pixels take at full size, `held` what the
// decode really allocates (whole images, coefficient buffers, planes); both
// are to stay within the limit, and both are known from the header alone.
std::optional<std::string> check_decode_limit(int width, int height, std::uint64_t stored, std::uint64_t held) {
  std::uint64_t needed = std::max(stored, held);
  if (needed <= PREVIEW_DECODE_LIMIT) return std::nullopt;
  return open_error("the image needs " + std::to_string(needed) + " bytes of memory (" + std::to_string(width) +
                    " x " + std::to_string(height) + " pixels), more than the limit of " +
                    std::to_string(PREVIEW_DECODE_LIMIT));
}

std::uint64_t pixels(int width, int height) {
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Y at full size, Cb and Cr at half size in both directions.
std::uint64_t planes_420_bytes(int width, int height) {
  return pixels(width, height) + 2 * pixels((width + 1) / 2, (height + 1) / 2);
}

Plane make_plane(Buffer& buffer, int width, int height) {
  return Plane{buffer.get(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)), width, height};
}

// Fills the three 4:2:0 planes from RGB rows (full-range BT.601, as JFIF).
void rgb_to_planes(const std::uint8_t* rgb, int stride, int width, int height, YuvImage& out, int first_row) {
  const Plane& y = out.planes[0];
  const Plane& u = out.planes[1];
  const Plane& v = out.planes[2];
  libyuv::RAWToJ420(rgb, stride, y.data + static_cast<std::size_t>(first_row) * y.width, y.width,
                    u.data + static_cast<std::size_t>(first_row / 2) * u.width, u.width,
                    v.data + static_cast<std::size_t>(first_row / 2) * v.width, v.width, width, height);
}

void allocate_420(Buffer* buffers, int width, int height, YuvImage& out) {
  int chroma_width = (width + 1) / 2;
  int chroma_height = (height + 1) / 2;
  out.planes[0] = make_plane(buffers[0], width, height);
  out.planes[1] = make_plane(buffers[1], chroma_width, chroma_height);
  out.planes[2] = make_plane(buffers[2], chroma_width, chroma_height);
}

}  // namespace

struct PreviewWorkspace::State {
  TurboHandle decompressor{tjInitDecompress()};
  TurboHandle compressor{tjInitCompress()};
  Buffer decoded[3];
  Buffer scaled[3];
  Buffer oriented[3];
  Buffer rows;
  Buffer previous_row;
  Buffer rgb_rows;
  Buffer padded;
  Buffer jpeg;
  Buffer blocks;  // coefficient blocks waiting for their inverse DCT
  AreaScaler area[4];  // Y, Cb, Cr, and a second band of Y
  std::unique_ptr<inflate_state> inflater = std::make_unique<inflate_state>();  // about 85 KiB
};

PreviewWorkspace::PreviewWorkspace() : state_(std::make_unique<State>()) {}
PreviewWorkspace::~PreviewWorkspace() = default;

namespace {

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

std::optional<std::expected<YuvImage, std::string>> decode_jpeg_bands(PreviewWorkspace::State& s,
                                                                    std::string_view bytes, PreviewSize target,
                                                                    tjscalingfactor scaling, std::uint64_t stored);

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

std::expected<YuvImage, std::string> decode_jpeg(PreviewWorkspace::State& s, std::string_view bytes,
                                                 PreviewSize& source) {
  tjhandle tj = s.decompressor.handle;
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
    if (auto decoded = decode_jpeg_bands(s, bytes, target, band_scaling, stored)) {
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
    std::uint8_t* rgb = s.rows.get(row_bytes * static_cast<std::size_t>(scaled_height));
    if (turbo_failed(tj, tjDecompress2(tj, data, size, rgb, scaled_width, static_cast<int>(row_bytes), scaled_height,
                                       TJPF_RGB, flags))) {
      return std::unexpected(open_error(turbo_error(tj)));
    }
    allocate_420(s.decoded, scaled_width, scaled_height, image);
    rgb_to_planes(rgb, static_cast<int>(row_bytes), scaled_width, scaled_height, image, 0);
    return image;
  }
  if (four_components) {
    // No YUV output for four-component files: decode to CMYK and convert
    // (Adobe writes the inks inverted, so C*K gives red directly).
    std::size_t row_bytes = static_cast<std::size_t>(scaled_width) * 4;
    std::uint8_t* cmyk = s.rows.get(row_bytes * static_cast<std::size_t>(scaled_height));
    if (turbo_failed(tj, tjDecompress2(tj, data, size, cmyk, scaled_width, static_cast<int>(row_bytes),
                                       scaled_height, TJPF_CMYK, flags))) {
      return std::unexpected(open_error(turbo_error(tj)));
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
    allocate_420(s.decoded, scaled_width, scaled_height, image);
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
    image.planes[c] = make_plane(s.decoded[c], plane_width, plane_height);
    planes[c] = image.planes[c].data;
    strides[c] = plane_width;
  }
  if (turbo_failed(tj, tjDecompressToYUVPlanes(tj, data, size, planes, scaled_width, strides, scaled_height, flags))) {
    return std::unexpected(open_error(turbo_error(tj)));
  }
  if (grey) {
    // Neutral chroma turns the grey image into three equal components.
    for (int c = 1; c < 3; ++c) {
      image.planes[c] = make_plane(s.decoded[c], (scaled_width + 1) / 2, (scaled_height + 1) / 2);
      std::memset(image.planes[c].data, 128,
                  static_cast<std::size_t>(image.planes[c].width) * image.planes[c].height);
    }
  }
  return image;
}

// Rows of RGB handed from the PNG decoder to the thread that converts and
// scales them: a ring of chunks, so decoding (inflating, which cannot be
// split) never waits for the scaling.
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
    std::lock_guard lock(mutex_);
    counts_[produced_ % SLOTS] = rows;
    ++produced_;
    changed_.notify_all();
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
};

// Converts RGB rows to 4:2:0 a pair at a time and feeds the three area
// scalers, which write the target planes.
class PlaneFeeder {
public:
  PlaneFeeder(PreviewWorkspace::State& s, int width, int height, YuvImage& target) : width_(width) {
    int chroma_width = (width + 1) / 2;
    y_rows_ = s.decoded[0].get(static_cast<std::size_t>(width) * 2);
    u_row_ = s.decoded[1].get(static_cast<std::size_t>(chroma_width));
    v_row_ = s.decoded[2].get(static_cast<std::size_t>(chroma_width));
    scalers_ = s.area;
    for (int c = 0; c < 3; ++c) {
      const Plane& to = target.planes[c];
      scalers_[c].start(c == 0 ? width : chroma_width, c == 0 ? height : (height + 1) / 2, to.data, to.width,
                        to.height);
    }
  }

  // `count` rows of RGB, an even number except for the image's last rows.
  void feed(const std::uint8_t* rgb, int count) {
    std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
    int chroma_width = (width_ + 1) / 2;
    for (int y = 0; y < count; y += 2) {
      int pair = std::min(2, count - y);
      libyuv::RAWToJ420(rgb + row_bytes * y, static_cast<int>(row_bytes), y_rows_, width_, u_row_, chroma_width,
                        v_row_, chroma_width, width_, pair);
      for (int i = 0; i < pair; ++i) scalers_[0].push_row(y_rows_ + static_cast<std::size_t>(width_) * i);
      scalers_[1].push_row(u_row_);
      scalers_[2].push_row(v_row_);
    }
  }

private:
  int width_;
  std::uint8_t* y_rows_;
  std::uint8_t* u_row_;
  std::uint8_t* v_row_;
  AreaScaler* scalers_;
};

// libjpeg reports errors through callbacks; these jump back to the setjmp
// of the function that called into libjpeg, past libjpeg's own frames only.
struct JpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->jump, 1);
}

// A warning lets the decode go on (stray bytes between markers, as some
// cameras write), except the file ending before its picture does: the
// preview and the original would show a grey remainder.
void jpeg_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  if (info->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(info);
  ++info->err->num_warnings;
}

// Thousands of tiny progressive scans take minutes to decode: refused
// after 500, as the TurboJPEG calls are told to.
constexpr int JPEG_SCAN_LIMIT = 500;

struct JpegProgress {
  jpeg_progress_mgr manager;  // first, as above
  JpegErrors* errors;
};

void jpeg_limit_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= JPEG_SCAN_LIMIT) return;
  auto* errors = reinterpret_cast<JpegProgress*>(info->progress)->errors;
  std::snprintf(errors->text, sizeof errors->text, "Progressive JPEG image has more than %d scans", JPEG_SCAN_LIMIT);
  std::longjmp(errors->jump, 1);
}

struct JpegDecoder {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  JpegProgress progress{};
  bool created = false;
  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Reads the headers and sets up raw Y, Cb, Cr output at the given DCT
// scaling; false (errors.text set) if the file cannot be read so far.
bool jpeg_open(JpegDecoder& d, std::string_view bytes, tjscalingfactor scaling) {
  if (setjmp(d.errors.jump) != 0) return false;
  d.info.err = jpeg_std_error(&d.errors.manager);
  d.errors.manager.error_exit = jpeg_fail;
  d.errors.manager.emit_message = jpeg_message;
  d.created = true;  // the struct is zeroed: destroying it is safe from here on
  jpeg_create_decompress(&d.info);
  d.progress.manager.progress_monitor = jpeg_limit_scans;
  d.progress.errors = &d.errors;
  d.info.progress = &d.progress.manager;
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  d.info.raw_data_out = TRUE;
  d.info.scale_num = static_cast<unsigned>(scaling.num);
  d.info.scale_denom = static_cast<unsigned>(scaling.denom);
  jpeg_calc_output_dimensions(&d.info);
  return true;
}

// Where the components of one band (one row of MCUs, DCT-scaled) lie in a
// ring slot, and how big their decoded planes are.
struct JpegBands {
  int components = 0;
  int lines = 0;  // lines of the tallest component per band
  int rows[3] = {};
  int width[3] = {};
  int height[3] = {};
  std::size_t stride[3] = {};
  std::size_t offset[3] = {};
  std::size_t bytes = 0;  // one band of all components
  std::uint64_t coefficient_bytes = 0;
  std::size_t blocks = 0;  // at most this many 8 x 8 blocks per band
};

JpegBands jpeg_bands(const jpeg_decompress_struct& info) {
  JpegBands bands;
  bands.components = info.num_components;
  bands.lines = info.max_v_samp_factor * info.min_DCT_scaled_size;
  // All blocks are kept when there is more than one pass over them.
  bool buffered = info.progressive_mode || info.comps_in_scan < info.num_components;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    auto blocks_across = static_cast<std::size_t>(comp.width_in_blocks + comp.h_samp_factor - 1) /
                         comp.h_samp_factor * comp.h_samp_factor;
    bands.rows[c] = comp.v_samp_factor * comp.DCT_scaled_size;
    bands.width[c] = static_cast<int>(comp.downsampled_width);
    bands.height[c] = static_cast<int>(comp.downsampled_height);
    bands.stride[c] = blocks_across * static_cast<std::size_t>(comp.DCT_scaled_size);
    bands.offset[c] = bands.bytes;
    bands.bytes += bands.stride[c] * static_cast<std::size_t>(bands.rows[c]);
    bands.blocks += (blocks_across + static_cast<std::size_t>(info.max_h_samp_factor)) *
                    static_cast<std::size_t>(comp.v_samp_factor);
    if (buffered) {
      auto blocks_down = static_cast<std::uint64_t>(comp.height_in_blocks + comp.v_samp_factor - 1) /
                         comp.v_samp_factor * comp.v_samp_factor;
      bands.coefficient_bytes += blocks_across * blocks_down * DCTSIZE2 * sizeof(JCOEF);
    }
  }
  return bands;
}

// libjpeg runs the inverse DCT of each block as soon as the block is
// decoded, on the decoding thread. Decoding the entropy-coded data cannot
// be split, so it is all that thread does: the blocks of a band are kept
// (their coefficients and where their samples go) and transformed by the
// scaling thread just before it scales that band. The IDCT methods only
// read what libjpeg set up before the first band.
struct DeferredBlock {
  alignas(32) JCOEF coefficients[DCTSIZE2];  // the SIMD transforms load them aligned
  jpeg_component_info* component;
  JSAMPARRAY output;
  JDIMENSION column;
};

struct DeferredIdct {
  inverse_DCT_method_ptr methods[MAX_COMPONENTS] = {};
  DeferredBlock* blocks = nullptr;  // the band being decoded
  std::size_t count = 0;
  std::size_t capacity = 0;
};

void defer_idct(j_decompress_ptr info, jpeg_component_info* component, JCOEFPTR coefficients, JSAMPARRAY output,
                JDIMENSION column) {
  auto* deferred = static_cast<DeferredIdct*>(info->client_data);
  if (deferred->count == deferred->capacity) {
    // More blocks than the headers allow for: transformed here instead.
    deferred->methods[component->component_index](info, component, coefficients, output, column);
    return;
  }
  DeferredBlock& block = deferred->blocks[deferred->count++];
  std::memcpy(block.coefficients, coefficients, sizeof block.coefficients);
  block.component = component;
  block.output = output;
  block.column = column;
}

void run_deferred_idct(j_decompress_ptr info, const DeferredIdct& deferred, const DeferredBlock* blocks,
                       std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const DeferredBlock& b = blocks[i];
    deferred.methods[b.component->component_index](info, b.component, const_cast<JCOEFPTR>(b.coefficients), b.output,
                                                   b.column);
  }
}

// libjpeg-turbo chooses its SIMD routines per thread, and in a thread where
// it has chosen nothing yet it runs the AVX2 ones unasked: the transforms
// may move to the scaling thread only where the processor has AVX2.
bool idct_may_move_threads() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// What the scaling thread needs of each ring slot besides its samples:
// the row pointers the deferred blocks write through and the blocks.
struct JpegSlots {
  JSAMPROW rows[RowRing::SLOTS][3 * 4 * 16];  // at most 4 blocks of 16 lines per component and band
  DeferredBlock* blocks[RowRing::SLOTS] = {};
  std::size_t counts[RowRing::SLOTS] = {};
};

// Decodes every band into the ring's slots in turn; false (errors.text
// set) if the picture data is damaged.
bool jpeg_read_bands(JpegDecoder& d, RowRing& ring, const JpegBands& bands, DeferredIdct& deferred,
                     JpegSlots& slots) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_start_decompress(&d.info);
  // The methods are chosen when decompression starts.
  d.info.client_data = &deferred;
  for (int c = 0; c < d.info.num_components && deferred.capacity > 0; ++c) {
    deferred.methods[c] = d.info.idct->inverse_DCT[c];
    d.info.idct->inverse_DCT[c] = defer_idct;
  }
  for (std::uint64_t chunk = 0; d.info.output_scanline < d.info.output_height; ++chunk) {
    if (!ring.wait_free(chunk)) return true;
    auto index = static_cast<std::size_t>(chunk % RowRing::SLOTS);
    std::uint8_t* slot = ring.slot(chunk);
    JSAMPARRAY planes[3] = {};
    JSAMPROW* next = slots.rows[index];
    for (int c = 0; c < bands.components; ++c) {
      planes[c] = next;
      for (int r = 0; r < bands.rows[c]; ++r) *next++ = slot + bands.offset[c] + bands.stride[c] * r;
    }
    deferred.blocks = slots.blocks[index];
    deferred.count = 0;
    jpeg_read_raw_data(&d.info, planes, static_cast<JDIMENSION>(bands.lines));
    slots.counts[index] = deferred.count;
    ring.publish(1);
  }
  // Finishing frees the component records and tables the deferred
  // transforms still read.
  ring.wait_drained();
  jpeg_finish_decompress(&d.info);
  return true;
}

// A YCbCr or grey JPEG to be shrunk: decoded a band at a time at a DCT
// scaling that leaves at least twice the target size, while another thread
// area-averages the bands into the target planes. No plane of the picture's
// size is ever held. Nothing if this picture takes the whole-plane road
// (a plane would have to be enlarged).
std::optional<std::expected<YuvImage, std::string>> decode_jpeg_bands(PreviewWorkspace::State& s,
                                                                    std::string_view bytes, PreviewSize target,
                                                                    tjscalingfactor scaling, std::uint64_t stored) {
  JpegDecoder d;
  auto failed = [&d]() -> std::expected<YuvImage, std::string> { return std::unexpected(open_error(d.errors.text)); };
  if (!jpeg_open(d, bytes, scaling)) return failed();
  bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE && d.info.num_components == 1;
  bool ycc = d.info.jpeg_color_space == JCS_YCbCr && d.info.num_components == 3;
  if (!grey && !ycc) return std::nullopt;
  JpegBands bands = jpeg_bands(d.info);
  YuvImage out;
  allocate_420(s.scaled, target.width, target.height, out);
  out.at_target = true;
  for (int c = 0; c < bands.components; ++c) {
    if (bands.width[c] < out.planes[c].width || bands.height[c] < out.planes[c].height) return std::nullopt;
  }
  int width = static_cast<int>(d.info.image_width);
  int height = static_cast<int>(d.info.image_height);
  std::uint64_t held = planes_420_bytes(target.width, target.height) +
                       RowRing::SLOTS * (std::uint64_t{bands.bytes} + bands.blocks * sizeof(DeferredBlock)) +
                       bands.coefficient_bytes;
  for (int c = 0; c < bands.components; ++c) held += AreaScaler::working_bytes(bands.width[c], out.planes[c].width);
  if (auto error = check_decode_limit(width, height, stored, held)) return std::unexpected(*error);

  RowRing ring(s.rows.get(RowRing::SLOTS * bands.bytes), bands.bytes, 1);
  for (int c = 0; c < bands.components; ++c) {
    const Plane& to = out.planes[c];
    s.area[c].start(bands.width[c], bands.height[c], to.data, to.width, to.height);
  }
  if (grey) {
    // Neutral chroma turns the grey image into three equal components.
    for (int c = 1; c < 3; ++c) {
      std::memset(out.planes[c].data, 128, static_cast<std::size_t>(out.planes[c].width) * out.planes[c].height);
    }
  }
  DeferredIdct deferred;
  deferred.capacity = idct_may_move_threads() ? bands.blocks : 0;
  auto slots = std::make_unique<JpegSlots>();
  std::size_t block_bytes = RowRing::SLOTS * bands.blocks * sizeof(DeferredBlock);
  void* block_memory = s.blocks.get(block_bytes + alignof(DeferredBlock));
  std::size_t space = block_bytes + alignof(DeferredBlock);
  auto* blocks = static_cast<DeferredBlock*>(std::align(alignof(DeferredBlock), block_bytes, block_memory, space));
  for (std::size_t i = 0; i < RowRing::SLOTS; ++i) slots->blocks[i] = blocks + i * bands.blocks;
  std::jthread scaling_thread([&] {
    int done[3] = {};
    for (std::uint64_t chunk = 0;; ++chunk) {
      if (ring.wait_filled(chunk) == 0) return;
      auto index = static_cast<std::size_t>(chunk % RowRing::SLOTS);
      run_deferred_idct(&d.info, deferred, slots->blocks[index], slots->counts[index]);
      const std::uint8_t* slot = ring.slot(chunk);
      for (int c = 0; c < bands.components; ++c) {
        int count = std::min(bands.rows[c], bands.height[c] - done[c]);
        for (int r = 0; r < count; ++r) s.area[c].push_row(slot + bands.offset[c] + bands.stride[c] * r);
        done[c] += count;
      }
      ring.release();
    }
  });
  bool read = jpeg_read_bands(d, ring, bands, deferred, *slots);
  ring.close();
  scaling_thread.join();
  if (!read) return failed();
  return out;
}

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Undoes one row's PNG filter in place; `previous` is the row above it
// (unfiltered) or nothing for the first row.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                  std::size_t bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (previous == nullptr) return true;
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        unsigned left = i >= bpp ? row[i - bpp] : 0;
        unsigned up = previous != nullptr ? previous[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0;
        int b = previous != nullptr ? previous[i] : 0;
        int c = i >= bpp && previous != nullptr ? previous[i - bpp] : 0;
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    default: return false;
  }
}

// 8-bit RGB or RGBA, not interlaced, shrunk: the common photo export. Inflating
// the picture data is serial and takes most of the time, so this thread does
// only that; a second one undoes the row filters, drops the alpha channel
// and feeds the scalers. The chunks after the header were checked by the
// PNG codec up to the first IDAT chunk; the IDAT chunks are checked here
// (CRC and stream checksum). Anything odd returns an error text.
std::optional<std::string> decode_png_rows_split(PreviewWorkspace::State& s, std::string_view bytes, int width,
                                                 int height, std::size_t bpp, YuvImage& out) {
  std::size_t pixel_bytes = static_cast<std::size_t>(width) * bpp;
  std::size_t stored_row = pixel_bytes + 1;  // with its filter byte
  RowRing ring(s.rows.get(static_cast<std::size_t>(RowRing::bytes(width, bpp))), stored_row);
  std::size_t rgb_bytes = static_cast<std::size_t>(width) * 3;
  std::uint8_t* previous = s.previous_row.get(pixel_bytes);  // the last row of the chunk before
  std::uint8_t* rgb = s.rgb_rows.get(rgb_bytes * RowRing::ROWS);
  PlaneFeeder feeder(s, width, height, out);
  bool bad_filter = false;
  std::jthread rows([&] {
    bool first = true;
    for (std::uint64_t chunk = 0;; ++chunk) {
      int count = ring.wait_filled(chunk);
      if (count == 0) return;
      std::uint8_t* slot = ring.slot(chunk);
      for (int i = 0; i < count; ++i) {
        std::uint8_t* row = slot + stored_row * static_cast<std::size_t>(i);
        const std::uint8_t* above = first ? nullptr : (i == 0 ? previous : row - stored_row + 1);
        if (!unfilter_row(row[0], row + 1, above, pixel_bytes, bpp)) {
          bad_filter = true;
          ring.abandon();
          return;
        }
        first = false;
        std::uint8_t* to = rgb + rgb_bytes * static_cast<std::size_t>(i);
        if (bpp == 3) {
          std::memcpy(to, row + 1, rgb_bytes);
        } else {
          for (int x = 0; x < width; ++x) std::memcpy(to + x * 3, row + 1 + static_cast<std::size_t>(x) * 4, 3);
        }
      }
      std::memcpy(previous, slot + stored_row * static_cast<std::size_t>(count - 1) + 1, pixel_bytes);
      ring.release();
      feeder.feed(rgb, count);
    }
  });

  inflate_state& z = *s.inflater;
  isal_inflate_init(&z);
  z.crc_flag = ISAL_ZLIB;  // reads the zlib header and checks the Adler-32 at the end
  auto damaged = [](int code) {
    const char* detail = "inflate";
    switch (code) {
      case ISAL_INVALID_BLOCK: detail = "invalid block"; break;
      case ISAL_INVALID_SYMBOL: detail = "invalid code"; break;
      case ISAL_INVALID_LOOKBACK: detail = "invalid distance too far back"; break;
      case ISAL_INVALID_WRAPPER: detail = "incorrect header check"; break;
      case ISAL_UNSUPPORTED_METHOD: detail = "unknown compression method"; break;
      case ISAL_INCORRECT_CHECKSUM: detail = "incorrect data check"; break;
      case ISAL_NEED_DICT: detail = "need dictionary"; break;
      default: break;
    }
    return open_error(std::string("the PNG picture data is damaged: ") + detail);
  };
  auto finished = [&z] { return z.block_state == ISAL_BLOCK_FINISH; };
  std::optional<std::string> failure;
  std::size_t at = 8;
  std::uint64_t row = 0;
  std::uint64_t chunk = 0;
  bool in_idat = false;
  std::uint8_t* slot = nullptr;
  std::size_t slot_filled = 0;
  std::size_t slot_size = 0;
  auto next_slot = [&] {
    if (!ring.wait_free(chunk)) return false;
    slot = ring.slot(chunk);
    slot_filled = 0;
    slot_size = stored_row * std::min<std::uint64_t>(RowRing::ROWS, static_cast<std::uint64_t>(height) - row);
    return true;
  };
  if (!next_slot()) failure = open_error("the PNG rows could not be handed on");
  while (!failure && !finished()) {
    if (at + 12 > bytes.size()) {
      failure = open_error("the PNG file ends inside its picture data");
      break;
    }
    std::uint32_t length = read_be32(bytes, at);
    std::string_view type = bytes.substr(at + 4, 4);
    if (length > 0x7FFFFFFFu || at + 12 + length > bytes.size()) {
      failure = open_error("the PNG file ends inside a chunk");
      break;
    }
    if (type != "IDAT") {
      if (in_idat) {
        failure = open_error("the PNG picture data ends early");
        break;
      }
      at += 12 + length;
      continue;
    }
    in_idat = true;
    auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data() + at + 4), length + 4);
    if (crc != read_be32(bytes, at + 8 + length)) {
      failure = open_error("a PNG IDAT chunk fails its CRC check");
      break;
    }
    z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data() + at + 8));
    z.avail_in = length;
    at += 12 + length;
    // The inflater keeps bits of a chunk inside it, so it is called until
    // it makes no output from what it has, not only while input is left.
    while (!failure && !finished()) {
      if (row >= static_cast<std::uint64_t>(height)) {
        // Rows all done: only the end of the stream (and its checksum) may follow.
        std::uint8_t spare[64];
        z.next_out = spare;
        z.avail_out = sizeof spare;
        std::uint32_t input = z.avail_in;
        int result = isal_inflate(&z);
        if (result != ISAL_DECOMP_OK) {
          failure = damaged(result);
        } else if (z.avail_out != sizeof spare) {
          failure = open_error("the PNG picture data is longer than its rows");
        } else if (z.avail_in == 0) {
          break;  // any rest comes in the next chunk
        } else if (z.avail_in == input && !finished()) {
          failure = damaged(ISAL_INVALID_BLOCK);  // stuck: never seen, but never loop on it
        }
        continue;
      }
      z.next_out = slot + slot_filled;
      z.avail_out = static_cast<std::uint32_t>(slot_size - slot_filled);
      std::uint32_t input = z.avail_in;
      int result = isal_inflate(&z);
      if (result != ISAL_DECOMP_OK) {
        failure = damaged(result);
        break;
      }
      std::size_t made = slot_size - z.avail_out - slot_filled;
      slot_filled += made;
      if (slot_filled == slot_size) {
        int count = static_cast<int>(slot_size / stored_row);
        ring.publish(count);
        row += static_cast<std::uint64_t>(count);
        ++chunk;
        if (row < static_cast<std::uint64_t>(height) && !next_slot()) {
          failure = open_error("the PNG rows could not be handed on");
          break;
        }
      }
      if (made == 0 && z.avail_in == 0) break;  // wants the next chunk
      if (made == 0 && z.avail_in == input && !finished()) {
        failure = damaged(ISAL_INVALID_BLOCK);  // stuck: never seen, but never loop on it
      }
    }
  }
  if (!failure && (!finished() || row < static_cast<std::uint64_t>(height))) {
    failure = open_error("the PNG picture data ends early");
  }
  ring.close();
  rows.join();
  if (bad_filter) return open_error("a PNG row has an unknown filter type");
  return failure;
}

std::expected<YuvImage, std::string> decode_png(PreviewWorkspace::State& s, std::string_view bytes,
                                                PreviewSize& source) {
  SpngContext png;
  if (png.ctx == nullptr) return std::unexpected(open_error("the PNG decoder could not be set up"));
  int r = spng_set_png_buffer(png.ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (r == 0) r = spng_get_ihdr(png.ctx, &ihdr);
  if (r != 0) return std::unexpected(open_error(spng_strerror(r)));
  auto width = static_cast<int>(ihdr.width);
  auto height = static_cast<int>(ihdr.height);

  // Full-size decoded pixels in the file's own colour type; a transparency
  // chunk expands to an alpha channel.
  spng_trns trns{};
  bool transparent = spng_get_trns(png.ctx, &trns) == 0;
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
  std::uint64_t held = planes_420_bytes(target.width, target.height);
  if (interlaced) held += pixels(width, height) * 3;
  if (shrinking) {
    held += (interlaced ? 0
                        : RowRing::bytes(width, 4) + (RowRing::ROWS * 3 + 4) * static_cast<std::uint64_t>(width) +
                              sizeof(inflate_state)) +
            4 * static_cast<std::uint64_t>(width) + 3 * AreaScaler::working_bytes(width, target.width);
  } else {
    held += planes_420_bytes(width, height) + 2 * row_bytes;
  }
  std::uint64_t stored = pixels(width, height) * channels * (ihdr.bit_depth == 16 ? 2 : 1);
  if (auto error = check_decode_limit(width, height, stored, held)) return std::unexpected(*error);
  source = {width, height};

  // RGB8 output drops an alpha channel, leaving the stored colours.
  YuvImage out;
  if (!shrinking) {
    // Small images only: whole planes, which the enlarging scaler needs.
    allocate_420(s.decoded, width, height, out);
    std::uint8_t* rgb = nullptr;
    if (interlaced) {
      std::size_t length = 0;
      r = spng_decoded_image_size(png.ctx, SPNG_FMT_RGB8, &length);
      rgb = r == 0 ? s.rows.get(length) : nullptr;
      if (r == 0) r = spng_decode_image(png.ctx, rgb, length, SPNG_FMT_RGB8, 0);
      if (r != 0) return std::unexpected(open_error(spng_strerror(r)));
      rgb_to_planes(rgb, static_cast<int>(row_bytes), width, height, out, 0);
      return out;
    }
    r = spng_decode_image(png.ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
    if (r != 0) return std::unexpected(open_error(spng_strerror(r)));
    rgb = s.rows.get(row_bytes * 2);
    for (int y = 0; y < height; y += 2) {
      int pair = std::min(2, height - y);
      for (int i = 0; i < pair; ++i) {
        r = spng_decode_row(png.ctx, rgb + row_bytes * i, row_bytes);
        if (r != 0 && !(r == SPNG_EOI && y + i == height - 1)) return std::unexpected(open_error(spng_strerror(r)));
      }
      rgb_to_planes(rgb, static_cast<int>(row_bytes), width, pair, out, y);
    }
    return out;
  }

  allocate_420(s.scaled, target.width, target.height, out);
  out.at_target = true;
  if (interlaced) {
    std::size_t length = 0;
    r = spng_decoded_image_size(png.ctx, SPNG_FMT_RGB8, &length);
    std::uint8_t* rgb = r == 0 ? s.rows.get(length) : nullptr;
    if (r == 0) r = spng_decode_image(png.ctx, rgb, length, SPNG_FMT_RGB8, 0);
    if (r != 0) return std::unexpected(open_error(spng_strerror(r)));
    PlaneFeeder(s, width, height, out).feed(rgb, height);
    return out;
  }

  if (ihdr.bit_depth == 8 && !transparent &&
      (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)) {
    std::size_t bpp = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
    if (auto failure = decode_png_rows_split(s, bytes, width, height, bpp, out)) return std::unexpected(*failure);
    return out;
  }
  r = spng_decode_image(png.ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
  if (r != 0) return std::unexpected(open_error(spng_strerror(r)));
  RowRing ring(s.rows.get(static_cast<std::size_t>(RowRing::bytes(width))), row_bytes);
  PlaneFeeder feeder(s, width, height, out);
  std::jthread scaling([&ring, &feeder] {
    for (std::uint64_t chunk = 0;; ++chunk) {
      int count = ring.wait_filled(chunk);
      if (count == 0) return;
      feeder.feed(ring.slot(chunk), count);
      ring.release();
    }
  });
  std::optional<std::string> failure;
  for (std::uint64_t chunk = 0, y = 0; y < static_cast<std::uint64_t>(height) && !failure; ++chunk) {
    if (!ring.wait_free(chunk)) break;
    std::uint8_t* rows = ring.slot(chunk);
    int count = static_cast<int>(std::min<std::uint64_t>(RowRing::ROWS, height - y));
    for (int i = 0; i < count; ++i, ++y) {
      r = spng_decode_row(png.ctx, rows + row_bytes * i, row_bytes);
      if (r != 0 && !(r == SPNG_EOI && y == static_cast<std::uint64_t>(height) - 1)) {
        failure = open_error(spng_strerror(r));
        break;
      }
    }
    if (!failure) ring.publish(count);
  }
  ring.close();
  scaling.join();
  if (failure) return std::unexpected(*failure);
  return out;
}

bool is_png(std::string_view bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

// Area average when shrinking, linear interpolation when enlarging. A big
// plane is shrunk in parts on threads of their own: the two chroma planes
// on one, the luma plane in two bands of target rows on the others.
YuvImage scale_planes(PreviewWorkspace::State& s, const YuvImage& source, PreviewSize target) {
  YuvImage out;
  allocate_420(s.scaled, target.width, target.height, out);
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
  auto whole = [&](int c) { scale(c, s.area[c], 0, out.planes[c].height); };
  if (!shrinking(0) || pixels(source.planes[0].width, source.planes[0].height) < 1'000'000) {
    for (int c = 0; c < 3; ++c) whole(c);
    return out;
  }
  int middle = out.planes[0].height / 2;
  std::jthread chroma([&] {
    whole(1);
    whole(2);
  });
  std::jthread lower([&] { scale(0, s.area[3], middle, out.planes[0].height); });
  scale(0, s.area[0], 0, middle);
  return out;
}

// Turns the stored grid the way its EXIF orientation says: each case is a
// rotation, after an upside-down flip for the mirrored ones.
YuvImage orient_planes(PreviewWorkspace::State& s, const YuvImage& image, int orientation) {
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
    out.planes[c] = make_plane(s.oriented[c], width, height);
    libyuv::RotatePlane(from.data, from.width, out.planes[c].data, width, from.width,
                        flip ? -from.height : from.height, mode);
  }
  return out;
}

std::expected<std::string, std::string> encode_planes(PreviewWorkspace::State& s, const YuvImage& image) {
  tjhandle tj = s.compressor.handle;
  if (tj == nullptr) return std::unexpected(encode_error("the JPEG encoder could not be set up"));
  int width = image.planes[0].width;
  int height = image.planes[0].height;
  unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
  unsigned char* jpeg = s.jpeg.get(capacity);
  unsigned long size = capacity;
  const unsigned char* planes[3] = {image.planes[0].data, image.planes[1].data, image.planes[2].data};
  int strides[3] = {image.planes[0].width, image.planes[1].width, image.planes[2].width};
  // The encoder reads luma in whole pairs of rows and columns (4:2:0): an
  // odd last row or column is repeated rather than read from beyond the plane.
  int even_width = (width + 1) & ~1;
  int even_height = (height + 1) & ~1;
  if (even_width != width || even_height != height) {
    std::uint8_t* padded = s.padded.get(static_cast<std::size_t>(even_width) * even_height);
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

}  // namespace

PreviewSize fit_preview_size(int width, int height) {
  double ratio = std::min(static_cast<double>(PREVIEW_MAX_SIDE) / width, static_cast<double>(PREVIEW_MAX_SIDE) / height);
  auto side = [ratio](int length) { return std::max(1, static_cast<int>(std::round(length * ratio))); };
  return {side(width), side(height)};
}

std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes, PreviewWorkspace& workspace) {
  auto& s = workspace.state();
  PreviewSize source;
  int orientation = 1;
  YuvImage scaled;
  if (is_png(bytes)) {
    // Comes out at the target size: scaled while it is decoded.
    auto decoded = decode_png(s, bytes, source);
    if (!decoded) return std::unexpected(decoded.error());
    scaled = decoded->at_target ? *decoded : scale_planes(s, *decoded, fit_preview_size(source.width, source.height));
  } else if (is_jpeg(bytes)) {
    auto decoded = decode_jpeg(s, bytes, source);
    if (!decoded) return std::unexpected(decoded.error());
    orientation = jpeg_exif_orientation(bytes);
    scaled = decoded->at_target ? *decoded : scale_planes(s, *decoded, fit_preview_size(source.width, source.height));
  } else {
    return std::unexpected(open_error("the image format is not supported (only PNG and JPEG are decoded)"));
  }
  if (orientation == 1) return encode_planes(s, scaled);
  return encode_planes(s, orient_planes(s, scaled, orientation));
}

std::expected<std::string, std::string> render_gallery_preview(std::string_view bytes) {
  PreviewWorkspace workspace;
  return render_gallery_preview(bytes, workspace);
}

}  // namespace mirvo::gallery
