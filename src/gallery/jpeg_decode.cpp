#include "gallery/jpeg_decode.hpp"

// After <cstdio>: jpeglib.h uses FILE without including it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
// libjpeg's module interface, for handing the inverse DCT to another thread:
// the deferred transforms below were written for libjpeg-turbo 2.1, how it
// lays out its modules and picks its SIMD routines. Built against any other
// release, the transforms stay inside libjpeg.
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2001000 && \
    LIBJPEG_TURBO_VERSION_NUMBER < 2002000
#define MIRVO_DEFERRED_IDCT 1
#include <jpegint.h>
#else
#define MIRVO_DEFERRED_IDCT 0
typedef void (*inverse_DCT_method_ptr)(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
#endif

#include <link.h>

#include <algorithm>
#include <charconv>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace mirvo::gallery::preview {
namespace {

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
// cameras write), except the data ending before the picture does, at the
// end of the file or at a marker (a cut file closed by an end marker): the
// preview and the original would show a grey remainder.
void jpeg_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  if (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER) jpeg_fail(info);
  ++info->err->num_warnings;
}

// Thousands of tiny progressive scans take minutes to decode: refused
// after 500.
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

// Reads the headers; false (errors.text set) if the file cannot be read so far.
bool jpeg_open(JpegDecoder& decoder, std::string_view bytes) {
  if (setjmp(decoder.errors.jump) != 0) return false;
  decoder.info.err = jpeg_std_error(&decoder.errors.manager);
  decoder.errors.manager.error_exit = jpeg_fail;
  decoder.errors.manager.emit_message = jpeg_message;
  decoder.created = true;  // the struct is zeroed: destroying it is safe from here on
  jpeg_create_decompress(&decoder.info);
  decoder.progress.manager.progress_monitor = jpeg_limit_scans;
  decoder.progress.errors = &decoder.errors;
  decoder.info.progress = &decoder.progress.manager;
  jpeg_mem_src(&decoder.info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&decoder.info, TRUE);
  return true;
}

// Sets up the output: raw components (Y, Cb, Cr or grey as stored) or
// converted pixels of `colours`, at `eighths` / 8 of the picture's size.
bool jpeg_set_output(JpegDecoder& decoder, int eighths, bool raw, J_COLOR_SPACE colours = JCS_RGB) {
  if (setjmp(decoder.errors.jump) != 0) return false;
  decoder.info.raw_data_out = raw ? TRUE : FALSE;
  if (!raw) decoder.info.out_color_space = colours;
  decoder.info.scale_num = static_cast<unsigned>(eighths);
  decoder.info.scale_denom = 8;
  jpeg_calc_output_dimensions(&decoder.info);
  return true;
}

// Where the components of one band (one row of MCUs, DCT-scaled) lie in a
// ring slot, and how big their decoded planes are.
struct JpegBands {
  int components = 0;
  int lines = 0;  // lines of the tallest component per band
  // Per component: any count libjpeg reads, though only grey and YCbCr
  // pictures are decoded in bands.
  int rows[MAX_COMPONENTS] = {};
  int width[MAX_COMPONENTS] = {};
  int height[MAX_COMPONENTS] = {};
  std::size_t stride[MAX_COMPONENTS] = {};
  std::size_t offset[MAX_COMPONENTS] = {};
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
    const DeferredBlock& block = blocks[i];
    deferred.methods[block.component->component_index](info, block.component,
                                                       const_cast<JCOEFPTR>(block.coefficients), block.output,
                                                       block.column);
  }
}

// The version text libjpeg-turbo carries in its read-only data.
int loaded_version_of(const dl_phdr_info& object) {
  for (int i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
    std::string_view image(reinterpret_cast<const char*>(object.dlpi_addr + segment.p_vaddr), segment.p_filesz);
    if (int version = libjpeg_turbo_version_in(image)) return version;
  }
  return 0;
}

}  // namespace

int libjpeg_turbo_version_in(std::string_view image) {
  constexpr std::string_view prefix = "libjpeg-turbo version ";
  for (std::size_t at = image.find(prefix); at != std::string_view::npos; at = image.find(prefix, at + 1)) {
    const char* next = image.data() + at + prefix.size();
    const char* end = image.data() + image.size();
    int parts[3] = {};
    bool read = true;
    for (int i = 0; i < 3 && read; ++i) {
      if (i > 0 && (next == end || *next++ != '.')) {
        read = false;
        break;
      }
      auto [stop, error] = std::from_chars(next, end, parts[i]);
      read = error == std::errc{} && parts[i] < 1000;
      next = stop;
    }
    if (read) return parts[0] * 1'000'000 + parts[1] * 1'000 + parts[2];
  }
  return 0;
}

// The object that holds libjpeg's entry points is the one to read.
int loaded_libjpeg_turbo_version() {
  struct Search {
    ElfW(Addr) address = reinterpret_cast<ElfW(Addr)>(&jpeg_CreateDecompress);
    int version = 0;
  } search;
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = object->dlpi_phdr[i];
          ElfW(Addr) start = object->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && search->address >= start && search->address < start + segment.p_memsz) {
            search->version = loaded_version_of(*object);
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.version;
}

// libjpeg-turbo chooses its SIMD routines per thread, and in a thread where
// it has chosen nothing yet it runs the AVX2 ones unasked: the transforms
// may move to the scaling thread only where the processor has AVX2, and
// only with the release they were written for, built against and loaded.
bool jpeg_idct_may_be_deferred() {
#if MIRVO_DEFERRED_IDCT && defined(__x86_64__)
  static const bool may =
      __builtin_cpu_supports("avx2") && loaded_libjpeg_turbo_version() == LIBJPEG_TURBO_VERSION_NUMBER;
  return may;
#else
  return false;
#endif
}

namespace {

// What the scaling thread needs of each ring slot besides its samples:
// the row pointers the deferred blocks write through and the blocks.
struct JpegSlots {
  JSAMPROW rows[RowRing::SLOTS][3 * 4 * 16];  // at most 4 blocks of 16 lines per component and band
  DeferredBlock* blocks[RowRing::SLOTS] = {};
  std::size_t counts[RowRing::SLOTS] = {};
};

// Decodes every band into the ring's slots in turn; false (errors.text
// set) if the picture data is damaged.
bool jpeg_read_bands(JpegDecoder& decoder, RowRing& ring, const JpegBands& bands, DeferredIdct& deferred,
                     JpegSlots& slots) {
  if (setjmp(decoder.errors.jump) != 0) return false;
  jpeg_start_decompress(&decoder.info);
#if MIRVO_DEFERRED_IDCT
  // The methods are chosen when decompression starts.
  decoder.info.client_data = &deferred;
  for (int c = 0; c < decoder.info.num_components && deferred.capacity > 0; ++c) {
    deferred.methods[c] = decoder.info.idct->inverse_DCT[c];
    decoder.info.idct->inverse_DCT[c] = defer_idct;
  }
#endif
  for (std::uint64_t chunk = 0; decoder.info.output_scanline < decoder.info.output_height; ++chunk) {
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
    jpeg_read_raw_data(&decoder.info, planes, static_cast<JDIMENSION>(bands.lines));
    slots.counts[index] = deferred.count;
    ring.publish(1);
  }
  // Finishing frees the component records and tables the deferred
  // transforms still read.
  ring.wait_drained();
  jpeg_finish_decompress(&decoder.info);
  return true;
}

// Reads every band into `band` in turn and copies the rows of each
// component into its plane, cut to the plane's size; false (errors.text
// set) if the picture data is damaged.
bool jpeg_read_planes(JpegDecoder& decoder, const JpegBands& bands, std::uint8_t* band, YuvImage& image) {
  if (setjmp(decoder.errors.jump) != 0) return false;
  jpeg_start_decompress(&decoder.info);
  JSAMPROW rows[3 * 4 * 16];
  JSAMPARRAY planes[3] = {};
  JSAMPROW* next = rows;
  for (int c = 0; c < bands.components; ++c) {
    planes[c] = next;
    for (int r = 0; r < bands.rows[c]; ++r) *next++ = band + bands.offset[c] + bands.stride[c] * r;
  }
  int done[3] = {};
  while (decoder.info.output_scanline < decoder.info.output_height) {
    jpeg_read_raw_data(&decoder.info, planes, static_cast<JDIMENSION>(bands.lines));
    for (int c = 0; c < bands.components; ++c) {
      const Plane& to = image.planes[c];
      for (int r = 0; r < bands.rows[c] && done[c] < to.height; ++r, ++done[c]) {
        std::memcpy(to.data + static_cast<std::size_t>(done[c]) * to.width, planes[c][r],
                    static_cast<std::size_t>(to.width));
      }
    }
  }
  jpeg_finish_decompress(&decoder.info);
  return true;
}

// Reads the converted pixels of every row into `pixels`, rows of
// `row_bytes`; false (errors.text set) if the picture data is damaged.
bool jpeg_read_pixels(JpegDecoder& decoder, std::uint8_t* pixels, std::size_t row_bytes) {
  if (setjmp(decoder.errors.jump) != 0) return false;
  jpeg_start_decompress(&decoder.info);
  while (decoder.info.output_scanline < decoder.info.output_height) {
    JSAMPROW rows[16];
    JDIMENSION count = std::min<JDIMENSION>(16, decoder.info.output_height - decoder.info.output_scanline);
    for (JDIMENSION r = 0; r < count; ++r) rows[r] = pixels + row_bytes * (decoder.info.output_scanline + r);
    jpeg_read_scanlines(&decoder.info, rows, count);
  }
  jpeg_finish_decompress(&decoder.info);
  return true;
}

// The smallest DCT scaling, in eighths of the picture's size (at most 8/8),
// that keeps both sides at least three times the target. A scaled IDCT
// drops every frequency above its new size, which an area average keeps in
// part: on noisy or finely woven pictures a preview shrunk mostly by the
// IDCT comes out visibly softer. With three times the target left, the
// area average does the shrinking that shows; a 24 MP picture is decoded
// whole, which costs little more, as decoding the entropy-coded data takes
// the larger part of the time.
//
// Banded decoding takes the halving scalings only: their IDCTs are
// vectorised, the others' are not and take longer than the full-size one
// (a 24 MP picture at 3/4 or 7/8 decodes slower than whole).
constexpr double DCT_HEADROOM = 3.0;

int choose_dct_scaling(int width, int height, PreviewSize target, bool halving_only) {
  auto scaled = [](int size, int eighths) { return (static_cast<long>(size) * eighths + 7) / 8; };
  int best = 8;
  for (int eighths = 7; eighths >= 1; --eighths) {
    if (halving_only && (eighths & (eighths - 1)) != 0) continue;
    if (scaled(width, eighths) < target.width * DCT_HEADROOM || scaled(height, eighths) < target.height * DCT_HEADROOM) {
      break;
    }
    best = eighths;
  }
  return best;
}

// The samplings whose planes are read as they are stored: grey, and colour
// whose two chroma components share one sampling at 1/1, 1/2 or 1/4 of the
// luma's across and 1/1 or 1/2 down (4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1, also
// when written with other factors of the same proportions, 4:4:4 only up to
// three blocks per component). Any other is converted to RGB by libjpeg.
bool reads_planes(const jpeg_decompress_struct& info) {
  if (info.jpeg_color_space == JCS_GRAYSCALE) return true;
  if (info.jpeg_color_space != JCS_YCbCr || info.num_components != 3) return false;
  const jpeg_component_info* comp = info.comp_info;
  if (comp[1].h_samp_factor != comp[2].h_samp_factor || comp[1].v_samp_factor != comp[2].v_samp_factor) return false;
  int h = comp[0].h_samp_factor, v = comp[0].v_samp_factor;
  int ch = comp[1].h_samp_factor, cv = comp[1].v_samp_factor;
  if (ch == 1 && cv == 1) return (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2) && !(h == 4 && v == 2);
  if (h == 2 && v == 2) return (ch == 1 && cv == 2) || (ch == 2 && cv == 1);
  return ch == h && cv == v && h * v <= 3;
}

// The whole picture's planes at the output scaling: luma across and down
// rounded up to whole chroma samples, chroma that size over its sampling
// (grey gets neutral chroma of half the size, rounded up).
std::expected<YuvImage, std::string> decode_planes(PreviewWorkspace::State& state, JpegDecoder& decoder) {
  const jpeg_decompress_struct& info = decoder.info;
  JpegBands bands = jpeg_bands(info);
  int width = static_cast<int>(info.output_width);
  int height = static_cast<int>(info.output_height);
  YuvImage image;
  if (bands.components == 1) {
    image.planes[0] = make_plane(state.decoded[0], width, height);
    // Neutral chroma turns the grey image into three equal components.
    for (int c = 1; c < 3; ++c) {
      image.planes[c] = make_plane(state.decoded[c], (width + 1) / 2, (height + 1) / 2);
      std::memset(image.planes[c].data, 128, static_cast<std::size_t>(image.planes[c].width) * image.planes[c].height);
    }
  } else {
    const jpeg_component_info* comp = info.comp_info;
    int across = comp[0].h_samp_factor * comp[0].DCT_scaled_size / (comp[1].h_samp_factor * comp[1].DCT_scaled_size);
    int down = comp[0].v_samp_factor * comp[0].DCT_scaled_size / (comp[1].v_samp_factor * comp[1].DCT_scaled_size);
    int luma_width = (width + across - 1) / across * across;
    int luma_height = (height + down - 1) / down * down;
    image.planes[0] = make_plane(state.decoded[0], luma_width, luma_height);
    for (int c = 1; c < 3; ++c) image.planes[c] = make_plane(state.decoded[c], luma_width / across, luma_height / down);
  }
  if (!jpeg_read_planes(decoder, bands, state.rows.get(bands.bytes), image)) {
    return std::unexpected(open_error(decoder.errors.text));
  }
  return image;
}

// The whole picture converted by libjpeg to RGB, or to inks and from them
// to RGB (Adobe writes the inks inverted, so C*K gives red directly), then
// to planes.
std::expected<YuvImage, std::string> decode_pixels(PreviewWorkspace::State& state, JpegDecoder& decoder, bool inks) {
  int width = static_cast<int>(decoder.info.output_width);
  int height = static_cast<int>(decoder.info.output_height);
  std::size_t row_bytes = static_cast<std::size_t>(width) * (inks ? 4 : 3);
  std::uint8_t* pixels = state.rows.get(row_bytes * static_cast<std::size_t>(height));
  if (!jpeg_read_pixels(decoder, pixels, row_bytes)) return std::unexpected(open_error(decoder.errors.text));
  if (inks) {
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
      const std::uint8_t* p = pixels + i * 4;
      std::uint8_t* q = pixels + i * 3;  // never overtakes the read position
      unsigned k = p[3];
      std::uint8_t r = static_cast<std::uint8_t>((p[0] * k + 127) / 255);
      std::uint8_t g = static_cast<std::uint8_t>((p[1] * k + 127) / 255);
      std::uint8_t b = static_cast<std::uint8_t>((p[2] * k + 127) / 255);
      q[0] = r, q[1] = g, q[2] = b;
    }
  }
  YuvImage image;
  allocate_420(state.decoded, width, height, image);
  rgb_to_planes(pixels, width * 3, width, height, image, 0);
  return image;
}

// A YCbCr or grey picture to be shrunk, decoded a band at a time at a
// halving DCT scaling while another thread area-averages the bands into
// the target planes: no plane of the picture's size is ever held.
std::expected<YuvImage, std::string> decode_bands(PreviewWorkspace::State& state, JpegDecoder& decoder,
                                                  const JpegBands& bands, PreviewSize target, std::uint64_t stored) {
  auto failed = [&decoder]() -> std::expected<YuvImage, std::string> {
    return std::unexpected(open_error(decoder.errors.text));
  };
  bool grey = bands.components == 1;
  YuvImage out;
  allocate_420(state.scaled, target.width, target.height, out);
  out.at_target = true;
  int width = static_cast<int>(decoder.info.image_width);
  int height = static_cast<int>(decoder.info.image_height);
  std::uint64_t held = planes_420_bytes(target.width, target.height) +
                       RowRing::SLOTS * (std::uint64_t{bands.bytes} + bands.blocks * sizeof(DeferredBlock)) +
                       bands.coefficient_bytes;
  for (int c = 0; c < bands.components; ++c) held += AreaScaler::working_bytes(bands.width[c], out.planes[c].width);
  if (auto fits = check_decode_limit(width, height, stored, held); !fits) return std::unexpected(fits.error());

  RowRing ring(state.rows.get(RowRing::SLOTS * bands.bytes), bands.bytes, 1);
  for (int c = 0; c < bands.components; ++c) {
    const Plane& to = out.planes[c];
    state.area[c].start(bands.width[c], bands.height[c], to.data, to.width, to.height);
  }
  if (grey) {
    // Neutral chroma turns the grey image into three equal components.
    for (int c = 1; c < 3; ++c) {
      std::memset(out.planes[c].data, 128, static_cast<std::size_t>(out.planes[c].width) * out.planes[c].height);
    }
  }
  DeferredIdct deferred;
  bool defer = state.transforms == JpegTransforms::deferred_where_possible && jpeg_idct_may_be_deferred();
  deferred.capacity = defer ? bands.blocks : 0;
  auto slots = std::make_unique<JpegSlots>();
  std::size_t block_bytes = RowRing::SLOTS * deferred.capacity * sizeof(DeferredBlock);
  void* block_memory = state.blocks.get(block_bytes + alignof(DeferredBlock));
  std::size_t space = block_bytes + alignof(DeferredBlock);
  auto* blocks = static_cast<DeferredBlock*>(std::align(alignof(DeferredBlock), block_bytes, block_memory, space));
  for (std::size_t i = 0; i < RowRing::SLOTS; ++i) slots->blocks[i] = blocks + i * deferred.capacity;
  int done[3] = {};
  RingScaler scaling_thread(state.threads, ring, [&](std::uint64_t chunk, int) {
    auto index = static_cast<std::size_t>(chunk % RowRing::SLOTS);
    run_deferred_idct(&decoder.info, deferred, slots->blocks[index], slots->counts[index]);
    const std::uint8_t* slot = ring.slot(chunk);
    for (int c = 0; c < bands.components; ++c) {
      int count = std::min(bands.rows[c], bands.height[c] - done[c]);
      for (int r = 0; r < count; ++r) state.area[c].push_row(slot + bands.offset[c] + bands.stride[c] * r);
      done[c] += count;
    }
    ring.release();
    return true;
  });
  bool read = jpeg_read_bands(decoder, ring, bands, deferred, *slots);
  ring.close();
  scaling_thread.join();
  if (!read) return failed();
  return out;
}

// Whether every plane of the bands is at least as big as the target's.
bool bands_reach(const JpegBands& bands, PreviewSize target) {
  int sizes[3][2] = {{target.width, target.height},
                     {(target.width + 1) / 2, (target.height + 1) / 2},
                     {(target.width + 1) / 2, (target.height + 1) / 2}};
  for (int c = 0; c < bands.components; ++c) {
    if (bands.width[c] < sizes[c][0] || bands.height[c] < sizes[c][1]) return false;
  }
  return true;
}

}  // namespace

std::expected<YuvImage, std::string> decode_jpeg(PreviewWorkspace::State& state, std::string_view bytes,
                                                 PreviewSize& source) {
  JpegDecoder decoder;
  auto failed = [&decoder]() -> std::expected<YuvImage, std::string> {
    return std::unexpected(open_error(decoder.errors.text));
  };
  if (!jpeg_open(decoder, bytes)) return failed();
  const jpeg_decompress_struct& info = decoder.info;
  int width = static_cast<int>(info.image_width);
  int height = static_cast<int>(info.image_height);
  source = {width, height};
  PreviewSize target = fit_preview_size(width, height);
  bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  bool planes = reads_planes(info);
  std::uint64_t stored = pixels(width, height) * (grey ? 1 : 3);
  if (planes) {
    if (!jpeg_set_output(decoder, choose_dct_scaling(width, height, target, true), true)) return failed();
    JpegBands bands = jpeg_bands(info);
    // Else a plane would have to be enlarged: from the whole plane.
    if (bands_reach(bands, target)) return decode_bands(state, decoder, bands, target, stored);
  }

  if (!jpeg_set_output(decoder, choose_dct_scaling(width, height, target, false), planes,
                       inks ? JCS_CMYK : JCS_RGB)) {
    return failed();
  }
  int scaled_width = static_cast<int>(info.output_width);
  int scaled_height = static_cast<int>(info.output_height);
  std::uint64_t held = planes_420_bytes(scaled_width, scaled_height) + planes_420_bytes(target.width, target.height) +
                       jpeg_bands(info).coefficient_bytes;
  if (!planes) held += pixels(scaled_width, scaled_height) * (inks ? 4 : 3);
  if (auto fits = check_decode_limit(width, height, stored, held); !fits) return std::unexpected(fits.error());
  return planes ? decode_planes(state, decoder) : decode_pixels(state, decoder, inks);
}

}  // namespace mirvo::gallery::preview
