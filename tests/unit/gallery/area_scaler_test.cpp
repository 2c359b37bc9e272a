#include "gallery/area_scaler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace mirvo::gallery {
namespace {

TEST(AreaScaler, CutPixelsCountByTheirCoveredPart) {
  struct Case {
    std::vector<std::uint8_t> source;
    int src_w, src_h, dst_w, dst_h;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // Cells [0, 1.5) and [1.5, 3): (0 + 90 / 2) / 1.5 and (90 / 2 + 180) / 1.5.
      {{0, 90, 180}, 3, 1, 2, 1, {30, 150}},
      // The same down the rows.
      {{0, 90, 180}, 1, 3, 1, 2, {30, 150}},
      // A 2 x 2 block to one pixel: the plain mean, rounded.
      {{10, 20, 30, 41}, 2, 2, 1, 1, {25}},
      // Same size: unchanged.
      {{1, 2, 3, 4}, 2, 2, 2, 2, {1, 2, 3, 4}},
      // Flat stays flat at an awkward ratio.
      {std::vector<std::uint8_t>(7 * 5, 201), 7, 5, 3, 2, std::vector<std::uint8_t>(3 * 2, 201)},
  };
  AreaScaler scaler;  // reused across sizes
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.dst_w) * c.dst_h);
    scaler.scale(c.source.data(), c.src_w, c.src_h, out.data(), c.dst_w, c.dst_h);
    EXPECT_EQ(out, c.expected) << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h;
  }
}

// Bands of target rows scaled apart, and a plane fed row by row, give the
// same plane as one whole pass.
TEST(AreaScaler, BandsAndRowsMatchTheWholePlane) {
  const int src_w = 97, src_h = 61, dst_w = 40, dst_h = 23;
  std::vector<std::uint8_t> source(static_cast<std::size_t>(src_w) * src_h);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(dst_w) * dst_h);
  AreaScaler scaler;
  scaler.scale(source.data(), src_w, src_h, whole.data(), dst_w, dst_h);

  for (int split : {0, 1, 11, 22, 23}) {
    std::vector<std::uint8_t> bands(whole.size(), 0);
    AreaScaler upper, lower;
    upper.scale_band(source.data(), src_w, src_h, bands.data(), dst_w, dst_h, 0, split);
    lower.scale_band(source.data(), src_w, src_h, bands.data(), dst_w, dst_h, split, dst_h);
    EXPECT_EQ(bands, whole) << "split at target row " << split;
  }
  std::vector<std::uint8_t> rows(whole.size(), 0);
  scaler.start(src_w, src_h, rows.data(), dst_w, dst_h);
  for (int y = 0; y < src_h; ++y) scaler.push_row(source.data() + static_cast<std::size_t>(y) * src_w);
  EXPECT_EQ(rows, whole);
}

// Every ratio, from a few taps per target pixel to many, keeps to the mean
// of the area under each target pixel, computed here in floating point.
TEST(AreaScaler, EveryRatioKeepsToTheExactAreaMean) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
  };
  const Case cases[] = {
      {600, 400, 180, 120},  // 10/3, the camera picture's ratio
      {401, 7, 400, 7},      // just under 1:1, two taps
      {1000, 30, 125, 4},    // exactly 8 taps
      {997, 31, 100, 3},     // more taps than the unrolled widths
      {2003, 5, 17, 1},      // very many taps
      {7, 300, 3, 41},       // tall
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> source(static_cast<std::size_t>(c.src_w) * c.src_h);
    std::uint32_t state = 2463534242u;
    for (auto& value : source) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      value = static_cast<std::uint8_t>(state >> 24);
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.dst_w) * c.dst_h);
    AreaScaler scaler;
    scaler.scale(source.data(), c.src_w, c.src_h, out.data(), c.dst_w, c.dst_h);
    double sx = static_cast<double>(c.src_w) / c.dst_w, sy = static_cast<double>(c.src_h) / c.dst_h;
    auto cover = [](double from, double to, int pixel) {
      return std::max(0.0, std::min(to, pixel + 1.0) - std::max(from, static_cast<double>(pixel)));
    };
    int worst = 0;
    for (int ty = 0; ty < c.dst_h; ++ty) {
      for (int tx = 0; tx < c.dst_w; ++tx) {
        double sum = 0.0;
        for (auto y = static_cast<int>(ty * sy); y < std::min(c.src_h, static_cast<int>(std::ceil((ty + 1) * sy)));
             ++y) {
          double wy = cover(ty * sy, (ty + 1) * sy, y);
          for (auto x = static_cast<int>(tx * sx); x < std::min(c.src_w, static_cast<int>(std::ceil((tx + 1) * sx)));
               ++x) {
            sum += wy * cover(tx * sx, (tx + 1) * sx, x) * source[static_cast<std::size_t>(y) * c.src_w + x];
          }
        }
        double mean = sum / (sx * sy);
        worst = std::max(
            worst,
            static_cast<int>(std::ceil(std::abs(out[static_cast<std::size_t>(ty) * c.dst_w + tx] - mean) - 1e-9)));
      }
    }
    EXPECT_LE(worst, 1) << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h;
  }
}

}  // namespace
}  // namespace mirvo::gallery
