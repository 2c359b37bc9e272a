// Writes a varied set of ordinary pictures into a folder, for comparing the
// previews of two builds byte for byte (scripts/compare-previews):
//
//   mirvo-preview-pictures FOLDER
//
// JPEGs of every common sampling, baseline and progressive, grey, stored as
// R, G, B, CMYK and YCCK, an unusual sampling, EXIF-turned, shrunk at every
// DCT scaling the preview picks and enlarged; PNGs of every colour type and
// bit depth, interlaced or not, with and without a transparency chunk,
// shrunk and enlarged. The pixels are a deterministic noisy camera-like
// picture, so every scaler and converter has detail to work on.
#include <spng.h>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tightly packed 8-bit R, G, B rows, row-major with no padding, so pixel (x, y) starts at byte (y
// * width + x) * 3; every encoder below reads it through that formula.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
};

// Builds a sine field split by a hard step where u + 0.4v crosses 0.55, with a band of fine
// ripples in the middle, a per-channel tint and small noise, each value clamped to 0..255.
Picture camera_like(int width, int height) {
  Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // The state is local and starts from the same seed on each call, so the picture depends only on
  // width, height and the loops' pixel order.
  std::uint32_t state = 2463534242u;
  auto noise = [&state] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    // The top five bits give 0..31, so each call adds -16..15.
    return static_cast<int>(state >> 27) - 16;
  };
  for (int y = 0; y < height; ++y) {
    double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      double u = static_cast<double>(x) / width;
      double base = 110 + 60 * std::sin(4.0 * u + 2.0 * v) + ((u + 0.4 * v) > 0.55 ? 30 : -30);
      // A sine stepping 2.4 radians per pixel along x puts detail at nearly the pixel pitch inside
      // this rectangle.
      if (u > 0.3 && u < 0.6 && v > 0.25 && v < 0.75) base += 25 * std::sin(x * 2.4 + y * 0.3);
      for (int c = 0; c < 3; ++c) {
        // Green (c = 1) keeps the base while red and blue are scaled by up to a quarter either
        // way; a base of 225 times 1.25 is 281, hence the clamp below.
        int value = static_cast<int>(base * (1.0 + 0.25 * (c - 1) * std::cos(3.0 * u + c))) + noise();
        picture.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return picture;
}

// Opens, writes and closes the file within one statement, replacing any earlier file of that name.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ycc uses the library's default conversion of RGB input; rgb, cmyk and ycck set the stored colour
// space explicitly, and grey writes one component.
enum class JpegKind { ycc, grey, rgb, cmyk, ycck };

// The defaults, 2x2 for the first component over 1x1 for the others, describe 4:2:0.
struct JpegOptions {
  JpegKind kind = JpegKind::ycc;
  int h = 2, v = 2;  // the first component's sampling factors
  int ch = 1, cv = 1;  // the second and third components'
  bool progressive = false;
  int orientation = 0;  // an EXIF orientation tag if not 0
};

// The orientation is spliced in as a single char between fixed bytes, so only values that fit one
// byte come out right; main uses 3, 6 and 7.
std::string exif_segment(int orientation) {
  std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + static_cast<char>(orientation) +
                     std::string("\0\0", 2) + std::string("\0\0\0\0", 4);
  // Explicit lengths are needed because a plain literal would end the string at its first NUL.
  return std::string("Exif\0\0", 6) + tiff;
}

// Compresses in memory with libjpeg and returns the file's bytes; the library's default error
// manager ends the process on a fatal error, so no call's result is checked.
std::string encode_jpeg(const Picture& picture, JpegOptions options) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates and grows the output buffer itself; out and size hold the finished file
  // only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  bool grey = options.kind == JpegKind::grey;
  bool inks = options.kind == JpegKind::cmyk || options.kind == JpegKind::ycck;
  // The input is handed over as 1, 3 or 4 components: luma for grey, CMYK for the inks, RGB
  // otherwise; the stored colour space is chosen separately below.
  info.input_components = grey ? 1 : inks ? 4 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_RGB;
  // jpeg_set_defaults and jpeg_set_colorspace reset the components' sampling factors, so the
  // options' factors are applied only after both.
  jpeg_set_defaults(&info);
  switch (options.kind) {
    case JpegKind::rgb: jpeg_set_colorspace(&info, JCS_RGB); break;
    case JpegKind::cmyk: jpeg_set_colorspace(&info, JCS_CMYK); break;
    case JpegKind::ycck: jpeg_set_colorspace(&info, JCS_YCCK); break;
    default: break;
  }
  jpeg_set_quality(&info, 90, TRUE);
  // Grey keeps the library's factors; otherwise components 1 and 2 take ch and cv, and component 0
  // takes h and v.
  if (!grey) {
    for (int c = 1; c < 3; ++c) {
      info.comp_info[c].h_samp_factor = options.ch;
      info.comp_info[c].v_samp_factor = options.cv;
    }
    info.comp_info[0].h_samp_factor = options.h;
    info.comp_info[0].v_samp_factor = options.v;
    // Only cmyk and ycck store four components; the fourth, K, is sampled like the first.
    if (info.num_components == 4) {
      info.comp_info[3].h_samp_factor = options.h;
      info.comp_info[3].v_samp_factor = options.v;
    }
  }
  // The progression script depends on the colour space and the component count, so it is built
  // once both are settled.
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg takes markers only between jpeg_start_compress and the first scanline, hence this
  // place.
  if (options.orientation != 0) {
    std::string exif = exif_segment(options.orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  // Four bytes per pixel fit the widest layout, the inks; grey and RGB rows use only the front of
  // the buffer.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * 4);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* rgb = picture.rgb.data() + static_cast<std::size_t>(info.next_scanline) * picture.width * 3;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = rgb + x * 3;
      if (grey) {
        // 77 + 150 + 29 = 256, so the sum shifted right by 8 stays within 0..255: white gives
        // 65280 >> 8 = 255.
        row[x] = static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
      } else if (inks) {
        // Adobe's inverted inks: C, M, Y hold the colour, K a shade of it.
        row[x * 4 + 0] = p[0], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[2];
        // K runs from 255 down to 192 along diagonals; x = 70 on scanline 0 gives 70 % 64 = 6, so
        // K = 249.
        row[x * 4 + 3] = static_cast<std::uint8_t>(255 - (x + static_cast<int>(info.next_scanline)) % 64);
      } else {
        row[x * 3 + 0] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The memory destination leaves the buffer to the caller: it is copied into the result, then
  // freed.
  std::string jpeg(reinterpret_cast<char*>(out), size);
  std::free(out);
  return jpeg;
}

// Colour type and bit depth as the IHDR chunk takes them, plus Adam7 interlacing and whether a
// tRNS chunk is written.
struct PngOptions {
  int colour_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int bit_depth = 8;
  bool interlaced = false;
  bool trns = false;
};

// The picture in the PNG's own sample layout, big-endian 16-bit samples.
std::vector<std::uint8_t> png_samples(const Picture& picture, PngOptions options) {
  // Grey and indexed pictures keep one sample per pixel; the switch only raises the count for the
  // other types.
  int channels = 1;
  switch (options.colour_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
    default: break;
  }
  int depth = options.bit_depth;
  // Rows are padded to whole bytes: 301 pixels at 1 bit take (301 + 7) / 8 = 38 bytes, the last 3
  // bits unused.
  std::size_t row_bytes = (static_cast<std::size_t>(picture.width) * channels * depth + 7) / 8;
  // Zero filling matters for depths below 8, whose samples are ORed into place.
  std::vector<std::uint8_t> out(row_bytes * picture.height, 0);
  // The largest sample at this depth: 1, 3, 15, 255 or 65535.
  int max = (1 << depth) - 1;
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* row = out.data() + row_bytes * y;
    std::size_t bit = 0;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
      int grey = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
      int alpha = (x * 7 + y * 3) % 256;
      int samples[4] = {};
      switch (options.colour_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE: samples[0] = grey; break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: samples[0] = grey, samples[1] = alpha; break;
        case SPNG_COLOR_TYPE_TRUECOLOR: samples[0] = p[0], samples[1] = p[1], samples[2] = p[2]; break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: samples[0] = p[0], samples[1] = p[1], samples[2] = p[2], samples[3] = alpha; break;
        case SPNG_COLOR_TYPE_INDEXED: samples[0] = grey; break;  // a grey ramp palette
        default: break;
      }
      for (int c = 0; c < channels; ++c) {
        // Scale the 8-bit value to the depth; 16 bits get low bits of their own.
        int value = depth == 16 ? samples[c] * 257 ^ ((x + y + c) & 0xFF) : samples[c] * max / 255;
        // At 16 bits, 128 at x = 3, y = 0, c = 0 gives 32896 ^ 3 = 32899, stored high byte first
        // as PNG requires.
        if (depth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(value >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(value);
        } else if (depth == 8) {
          row[bit / 8] = static_cast<std::uint8_t>(value);
        } else {
          // Samples fill each byte from its high bits: at 2 bits a sample starting at bit 10 goes
          // into byte 1, shifted left by 8 - 2 - 2 = 4.
          row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
        }
        bit += static_cast<std::size_t>(depth);
      }
    }
  }
  return out;
}

// Encodes into a buffer held by the libspng context until spng_get_png_buffer hands it over. Any
// failure prints libspng's message and ends the program with status 1 rather than returning.
std::string encode_png(const Picture& picture, PngOptions options) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // Level 1 trades file size for speed; the decoded pixels are the same at any level.
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(picture.width);
  ihdr.height = static_cast<std::uint32_t>(picture.height);
  ihdr.bit_depth = static_cast<std::uint8_t>(options.bit_depth);
  ihdr.color_type = static_cast<std::uint8_t>(options.colour_type);
  ihdr.interlace_method = options.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  // Palette and tRNS values stay 8-bit, so for 16-bit kinds max is 255; for indexed kinds max + 1
  // is the palette size, 2, 4, 16 or 256 entries.
  int max = (1 << std::min(options.bit_depth, 8)) - 1;
  if (options.colour_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(max + 1);
    for (int i = 0; i <= max; ++i) {
      // level spreads the entries over 0..255, at 2 bits 0, 85, 170 and 255; green and blue are
      // derived from it, so entries also differ in colour.
      int level = i * 255 / max;
      plte.entries[i] = {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(255 - level / 2),
                         static_cast<std::uint8_t>(level / 3), 255};
    }
    spng_set_plte(ctx, &plte);
  }
  if (options.trns) {
    spng_trns trns{};
    if (options.colour_type == SPNG_COLOR_TYPE_INDEXED) {
      // Entries 0..max/2 get alpha 0, 2, 4 and so on, and later entries stay opaque; at 1 bit only
      // entry 0 is listed, with alpha 0.
      trns.n_type3_entries = static_cast<std::uint32_t>(max / 2 + 1);
      for (int i = 0; i <= max / 2; ++i) trns.type3_alpha[i] = static_cast<std::uint8_t>(i * 2);
    } else {
      // Both the grey and the RGB key are filled, so one struct serves either colour type; pixels
      // exactly equal to the key become fully transparent.
      trns.gray = static_cast<std::uint16_t>(max / 2);
      trns.red = 100, trns.green = 120, trns.blue = 90;
    }
    spng_set_trns(ctx, &trns);
  }
  std::vector<std::uint8_t> samples = png_samples(picture, options);
  // SPNG_ENCODE_FINALIZE writes the image data and the closing chunk in one call, so the buffer is
  // complete once it returns 0.
  int result = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  int error = 0;
  // The buffer is requested only after a successful encode and is owned by this code afterwards,
  // so freeing the context first leaves it intact.
  void* buffer = result == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
  spng_ctx_free(ctx);
  if (buffer == nullptr) {
    // Reports the encode error if there was one, otherwise the error from handing over the buffer.
    std::fprintf(stderr, "PNG encoding failed: %s\n", spng_strerror(result != 0 ? result : error));
    std::exit(1);
  }
  std::string png(static_cast<char*>(buffer), length);
  std::free(buffer);
  return png;
}

}  // namespace

// Takes exactly one argument, the folder, creating it and any missing parents; files already there
// under the same names are overwritten.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  fs::path folder = argv[1];
  fs::create_directories(folder);
  struct Size {
    const char* name;
    int width, height;
  };
  // Shrunk in bands at 1/1, at 1/2 and (RGB and inks) at 5/8; enlarged; odd
  // sizes; a strip; a single pixel.
  const Size jpeg_sizes[] = {{"4000x3000", 4000, 3000}, {"12000x2000", 12000, 2000}, {"9000x6000", 9000, 6000},
                             {"2001x1333", 2001, 1333}, {"1000x750", 1000, 750},     {"333x201", 333, 201},
                             {"3000x7", 3000, 7},       {"1x1", 1, 1}};
  struct Kind {
    const char* name;
    JpegOptions options;
  };
  // Each kind starts from JpegOptions' defaults (4:2:0, ycc, baseline, no EXIF) and names only the
  // fields it changes.
  const Kind jpeg_kinds[] = {
      {"420", {}},
      {"422", {.h = 2, .v = 1}},
      {"444", {.h = 1, .v = 1}},
      {"440", {.h = 1, .v = 2}},
      {"411", {.h = 4, .v = 1}},
      {"420-progressive", {.progressive = true}},
      {"444-progressive", {.h = 1, .v = 1, .progressive = true}},
      {"grey", {.kind = JpegKind::grey}},
      {"grey-progressive", {.kind = JpegKind::grey, .progressive = true}},
      {"rgb", {.kind = JpegKind::rgb, .h = 1, .v = 1}},
      {"cmyk", {.kind = JpegKind::cmyk, .h = 1, .v = 1}},
      {"ycck", {.kind = JpegKind::ycck}},
      {"sampling-3x1", {.h = 3, .v = 1}},
      // Common samplings written with other factors.
      {"422-as-2x2-1x2", {.h = 2, .v = 2, .ch = 1, .cv = 2}},
      {"444-as-2x1", {.h = 2, .v = 1, .ch = 2, .cv = 1}},
      {"420-turned-6", {.orientation = 6}},
      {"422-turned-3", {.h = 2, .v = 1, .orientation = 3}},
      {"420-mirrored-7", {.progressive = true, .orientation = 7}},
  };
  int written = 0;
  // 8 sizes times 18 kinds, less the 4 skipped below, writes 140 JPEGs.
  for (const auto& size : jpeg_sizes) {
    Picture picture = camera_like(size.width, size.height);
    for (const auto& kind : jpeg_kinds) {
      // Only 12000x2000 (24 million pixels) and 9000x6000 (54 million) are big. For them
      // 420-turned-6 and 422-turned-3 are skipped, while 420-mirrored-7 is written since its name
      // lacks "turned".
      bool big = size.width * static_cast<long>(size.height) > 20'000'000;
      // The biggest sizes only where they pick a scaling of their own.
      if (big && std::string(kind.name).find("turned") != std::string::npos) continue;
      write(folder / (std::string("jpeg-") + kind.name + "-" + size.name + ".jpg"), encode_jpeg(picture, kind.options));
      ++written;
    }
  }
  struct PngKind {
    const char* name;
    PngOptions options;
  };
  // Colour type and bit depth are given positionally; interlacing and tRNS are varied per picture
  // below.
  const PngKind png_kinds[] = {
      {"grey1", {SPNG_COLOR_TYPE_GRAYSCALE, 1}},        {"grey2", {SPNG_COLOR_TYPE_GRAYSCALE, 2}},
      {"grey4", {SPNG_COLOR_TYPE_GRAYSCALE, 4}},        {"grey8", {SPNG_COLOR_TYPE_GRAYSCALE, 8}},
      {"grey16", {SPNG_COLOR_TYPE_GRAYSCALE, 16}},      {"rgb8", {SPNG_COLOR_TYPE_TRUECOLOR, 8}},
      {"rgb16", {SPNG_COLOR_TYPE_TRUECOLOR, 16}},       {"palette1", {SPNG_COLOR_TYPE_INDEXED, 1}},
      {"palette2", {SPNG_COLOR_TYPE_INDEXED, 2}},       {"palette4", {SPNG_COLOR_TYPE_INDEXED, 4}},
      {"palette8", {SPNG_COLOR_TYPE_INDEXED, 8}},       {"grey-alpha8", {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8}},
      {"grey-alpha16", {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16}}, {"rgba8", {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8}},
      {"rgba16", {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16}},
  };
  const Size png_sizes[] = {{"2400x1600", 2400, 1600}, {"1001x667", 1001, 667}, {"301x199", 301, 199}};
  // Per size, the 11 kinds without alpha give 4 files each and the 4 alpha kinds 2 each, 52 in
  // all, so the three sizes add 156 PNGs.
  for (const auto& size : png_sizes) {
    Picture picture = camera_like(size.width, size.height);
    for (const auto& kind : png_kinds) {
      for (bool interlaced : {false, true}) {
        for (bool trns : {false, true}) {
          bool alpha = kind.options.colour_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       kind.options.colour_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
          if (trns && alpha) continue;  // a transparency chunk is for the kinds without alpha
          PngOptions options = kind.options;
          options.interlaced = interlaced, options.trns = trns;
          std::string name = std::string("png-") + kind.name + (interlaced ? "-interlaced" : "") +
                             (trns ? "-trns" : "") + "-" + size.name + ".png";
          write(folder / name, encode_png(picture, options));
          ++written;
        }
      }
    }
  }
  // With the tables as they stand this prints 296.
  std::printf("%d pictures in %s\n", written, folder.c_str());
  return 0;
}
