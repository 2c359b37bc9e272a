#include "gallery/area_scaler.hpp"

#include <algorithm>
#include <cmath>

namespace mirvo::gallery {
namespace {

// Weights in units of 1/4096 of a cell; each cell's weights sum to exactly 4096.
constexpr int WEIGHT_BITS = 12;
constexpr std::uint32_t WEIGHT_ONE = 1u << WEIGHT_BITS;

}  // namespace

void AreaScaler::build(Axis& axis, int from, int to) {
  axis.first.assign(static_cast<std::size_t>(to), 0);
  axis.offset.assign(static_cast<std::size_t>(to) + 1, 0);
  axis.weights.clear();
  double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    double start = i * scale;
    double end = std::min(static_cast<double>(from), (i + 1) * scale);
    int first = static_cast<int>(start);
    axis.first[static_cast<std::size_t>(i)] = first;
    std::size_t begin = axis.weights.size();
    std::uint32_t total = 0;
    for (int s = first; s < from && s < end; ++s) {
      double cover = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
      auto weight = static_cast<std::uint32_t>(std::lround(cover / scale * WEIGHT_ONE));
      axis.weights.push_back(weight);
      total += weight;
    }
    // Rounding leftovers go to the largest tap, so a flat area stays flat.
    auto largest = std::max_element(axis.weights.begin() + static_cast<std::ptrdiff_t>(begin), axis.weights.end());
    *largest += WEIGHT_ONE - total;
    axis.offset[static_cast<std::size_t>(i) + 1] = static_cast<int>(axis.weights.size());
  }
}

void AreaScaler::scale(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                       int dst_height) {
  build(columns_, src_width, dst_width);
  build(rows_, src_height, dst_height);
  row_sum_.resize(static_cast<std::size_t>(src_width));
  // 255 * 4096 * 4096 plus the rounding still fits 32 bits, so no sum overflows.
  const std::uint32_t round = std::uint32_t{1} << (2 * WEIGHT_BITS - 1);
  for (int y = 0; y < dst_height; ++y) {
    // Vertical: the weighted sum of the source rows under this target row.
    std::fill(row_sum_.begin(), row_sum_.end(), 0);
    int first_row = rows_.first[static_cast<std::size_t>(y)];
    for (int t = rows_.offset[static_cast<std::size_t>(y)]; t < rows_.offset[static_cast<std::size_t>(y) + 1]; ++t) {
      std::uint32_t weight = rows_.weights[static_cast<std::size_t>(t)];
      const std::uint8_t* row =
          src + static_cast<std::size_t>(first_row + t - rows_.offset[static_cast<std::size_t>(y)]) * src_width;
      for (int x = 0; x < src_width; ++x) row_sum_[static_cast<std::size_t>(x)] += weight * row[x];
    }
    // Horizontal: the same over the columns of each target pixel.
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * dst_width;
    for (int x = 0; x < dst_width; ++x) {
      std::uint32_t sum = 0;
      const std::uint32_t* from = row_sum_.data() + columns_.first[static_cast<std::size_t>(x)];
      int begin = columns_.offset[static_cast<std::size_t>(x)];
      int end = columns_.offset[static_cast<std::size_t>(x) + 1];
      for (int t = begin; t < end; ++t) sum += columns_.weights[static_cast<std::size_t>(t)] * from[t - begin];
      out[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sum + round) >> (2 * WEIGHT_BITS)));
    }
  }
}

}  // namespace mirvo::gallery
