// Image helpers for the gallery tests and benchmarks: fixture files, JPEG
// structure, decoding back to RGB, an exact area-average reference, PSNR.
#pragma once

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::gallery::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

#ifdef MIRVO_SOURCE_DIR
inline std::string fixture(const std::string& name) {
  return read_file(std::string(MIRVO_SOURCE_DIR) + "/tests/fixtures/gallery/" + name);
}
#endif

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGB, rows without padding
};

inline RgbImage decode_jpeg_rgb(std::string_view jpeg) {
  tjhandle tj = tjInitDecompress();
  RgbImage image;
  int subsamp = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(tj, data, jpeg.size(), &image.width, &image.height, &subsamp, &colorspace) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("not a JPEG");
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  int result = tjDecompress2(tj, data, jpeg.size(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, 0);
  tjDestroy(tj);
  if (result != 0) throw std::runtime_error("JPEG decoding failed");
  return image;
}

inline std::string encode_jpeg_rgb(const RgbImage& image, int quality, int subsamp = TJSAMP_420, int flags = 0) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int result = tjCompress2(tj, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &out, &size, subsamp,
                           quality, flags);
  tjDestroy(tj);
  if (result != 0) throw std::runtime_error("JPEG encoding failed");
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return jpeg;
}

struct PngOptions {
  bool alpha = false;          // RGBA pixels rather than RGB
  int filters = -1;            // SPNG_FILTER_CHOICE_* bits; -1 keeps the codec's choice
  int compression_level = -1;  // -1 keeps the codec's default
  bool with_trns = false;      // a transparent colour the picture does not hold
  bool sixteen_bits = false;   // `pixels` holds 16-bit samples (in the machine's byte order)
};

inline std::string encode_png(const std::vector<std::uint8_t>& pixels, int width, int height, PngOptions options) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (options.filters >= 0) spng_set_option(ctx, SPNG_FILTER_CHOICE, options.filters);
  if (options.compression_level >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, options.compression_level);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = options.sixteen_bits ? 16 : 8;
  ihdr.color_type = options.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  if (options.with_trns) {
    spng_trns trns{};
    trns.red = 1, trns.green = 2, trns.blue = 3;
    spng_set_trns(ctx, &trns);
  }
  int result = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  int error = 0;
  void* buffer = result == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
  spng_ctx_free(ctx);
  if (buffer == nullptr) throw std::runtime_error("PNG encoding failed");
  std::string png(static_cast<char*>(buffer), length);
  std::free(buffer);
  return png;
}

inline std::string encode_png_rgb(const RgbImage& image) {
  return encode_png(image.pixels, image.width, image.height, {.compression_level = 1});
}

// A camera-like test picture: smooth light, edges, texture over many
// frequencies (fine ones near the pixel pitch, like foliage or fabric, in
// part of the frame) and sensor noise of a few levels.
inline RgbImage camera_like_image(int width, int height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t noise = 12345;
  auto uniform = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      double base = 0.5 + 0.25 * std::sin(3.1 * u + 1.7 * v) + 0.1 * std::cos(11.0 * u * v);
      double texture = 0.0, amplitude = 0.08;
      for (int octave = 0; octave < 8; ++octave) {
        double f = 7.0 * (1 << octave);
        texture += amplitude * std::sin(f * u * 6.2832 + 2.0 * octave) * std::cos(f * 0.8 * v * 6.2832 + octave);
        amplitude *= 0.55;
      }
      // Fine detail in a band of the frame, periods of 2.5 to 4 pixels: what
      // a preview cannot show and a careless scaler folds into moiré.
      double fine = 0.0;
      if (v > 0.55 && v < 0.8) {
        fine = 0.04 * std::sin(x * 1.9 + y * 0.45) + 0.03 * std::sin(x * 0.5 - y * 2.3 + 3.0 * std::sin(u * 20.0)) +
               0.03 * std::sin((x - y) * 1.7);
      }
      double edge = (u + 0.3 * v) > 0.6 ? 0.08 : -0.08;
      for (int c = 0; c < 3; ++c) {
        double n = (uniform() + uniform() + uniform()) * 0.016;  // about 2 levels
        double tint = 1.0 + 0.15 * (c - 1) * std::sin(2.0 * u + c);
        double value = (base * tint + texture + fine + edge + n) * 255.0;
        image.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return image;
}

// A noisy camera picture: smooth light and a few edges under sensor noise
// of about 6 levels, with a patch of fine stripes (fabric, lace) whose
// periods lie between 2 and 3 pixels. Cheap to make, unlike the one above.
inline RgbImage noisy_camera_image(int width, int height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t state = 2463534242u;
  auto uniform = [&state] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
  };
  for (int y = 0; y < height; ++y) {
    double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      double u = static_cast<double>(x) / width;
      double base = 0.45 + 0.2 * std::sin(4.0 * u + 2.0 * v) + ((u + 0.4 * v) > 0.55 ? 0.1 : -0.1);
      double stripes = 0.0;
      if (u > 0.3 && u < 0.6 && v > 0.25 && v < 0.75) stripes = 0.12 * std::sin(x * 2.4 + y * 0.3);
      double luma_noise = (uniform() + uniform() + uniform()) * 0.04;
      for (int c = 0; c < 3; ++c) {
        double value = (base * (1.0 + 0.2 * (c - 1)) + stripes + luma_noise + uniform() * 0.02) * 255.0;
        image.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return image;
}

// Exact area average: every target pixel is the coverage-weighted mean of
// the source area under it (fractional pixels at the cell edges included).
inline RgbImage area_average(const RgbImage& source, int width, int height) {
  auto weights = [](int from, int to) {
    // For each target index: (first source index, weights...).
    std::vector<std::vector<std::pair<int, double>>> table(to);
    double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      double start = i * scale, end = (i + 1) * scale;
      for (int s = static_cast<int>(start); s < from && s < end; ++s) {
        double cover = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
        if (cover > 0) table[i].push_back({s, cover / scale});
      }
    }
    return table;
  };
  auto wx = weights(source.width, width);
  auto wy = weights(source.height, height);
  std::vector<double> rows(static_cast<std::size_t>(source.height) * width * 3);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (auto [s, w] : wx[x]) sum += w * source.pixels[(static_cast<std::size_t>(y) * source.width + s) * 3 + c];
        rows[(static_cast<std::size_t>(y) * width + x) * 3 + c] = sum;
      }
    }
  }
  RgbImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      double sum = 0;
      for (auto [s, w] : wy[y]) sum += w * rows[static_cast<std::size_t>(s) * width * 3 + x];
      out.pixels[static_cast<std::size_t>(y) * width * 3 + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return out;
}

inline double psnr(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("sizes differ");
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.pixels.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of the BT.601 luma alone, where a preview's sharpness shows.
inline double luma_psnr(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height) throw std::runtime_error("sizes differ");
  auto luma = [](const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 3) {
    double d = luma(&a.pixels[i]) - luma(&b.pixels[i]);
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.pixels.size() / 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Mean colour of the rectangle [x0, x1) x [y0, y1).
inline Rgb mean_colour(const RgbImage& image, int x0, int y0, int x1, int y1) {
  Rgb sum;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
      sum.r += p[0], sum.g += p[1], sum.b += p[2];
    }
  }
  double n = static_cast<double>(x1 - x0) * (y1 - y0);
  return {sum.r / n, sum.g / n, sum.b / n};
}

// The marker segments of a JPEG up to its image data.
struct JpegSegment {
  unsigned char marker;
  std::string_view body;
};

inline std::vector<JpegSegment> jpeg_segments(std::string_view jpeg) {
  std::vector<JpegSegment> out;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    out.push_back({marker, jpeg.substr(at + 4, length - 2)});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

}  // namespace mirvo::gallery::testing
