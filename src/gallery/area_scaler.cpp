#include "gallery/area_scaler.hpp"

#include <algorithm>
#include <cmath>

namespace mirvo::gallery {
namespace {

// Weights in units of 1/4096 of a cell; each cell's weights sum to exactly 4096.
constexpr int WEIGHT_BITS = 12;
constexpr std::uint32_t WEIGHT_ONE = 1u << WEIGHT_BITS;

// The two inner loops get an AVX2 version beside the baseline one, picked
// when the program loads; they are most of a preview's scaling time.
#if defined(__x86_64__) && defined(__ELF__)
#define VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VECTOR_CLONES
#endif

}  // namespace

// The first source index under target index `i` and the weights of the
// source indices from there on.
int AreaScaler::cell(int from, int to, int i, std::vector<std::uint32_t>& weights) {
  double scale = static_cast<double>(from) / to;
  double start = i * scale;
  double end = std::min(static_cast<double>(from), (i + 1) * scale);
  int first = static_cast<int>(start);
  std::size_t begin = weights.size();
  std::uint32_t total = 0;
  for (int s = first; s < from && s < end; ++s) {
    double cover = std::min(end, s + 1.0) - std::max(start, static_cast<double>(s));
    auto weight = static_cast<std::uint32_t>(std::lround(cover / scale * WEIGHT_ONE));
    weights.push_back(weight);
    total += weight;
  }
  // Rounding leftovers go to the largest tap, so a flat area stays flat.
  auto largest = std::max_element(weights.begin() + static_cast<std::ptrdiff_t>(begin), weights.end());
  *largest += WEIGHT_ONE - total;
  return first;
}

void AreaScaler::build(Axis& axis, int from, int to) {
  axis.first.assign(static_cast<std::size_t>(to), 0);
  axis.offset.assign(static_cast<std::size_t>(to) + 1, 0);
  axis.weights.clear();
  for (int i = 0; i < to; ++i) {
    axis.first[static_cast<std::size_t>(i)] = cell(from, to, i, axis.weights);
    axis.offset[static_cast<std::size_t>(i) + 1] = static_cast<int>(axis.weights.size());
  }
}

// Down, only the target row being filled and the one below it are known:
// a very tall plane needs no table of its height.
void AreaScaler::load_row_cell(int target_row, RowCell& row) {
  row.weights.clear();
  row.first = target_row < scale_height_ ? cell(src_height_, scale_height_, target_row, row.weights) : 0;
}

std::uint64_t AreaScaler::working_bytes(int src_width, int dst_width) {
  // The column tables (a tap per source index plus one per target index, the
  // padded weights within the same order) and two rows of sums at source
  // width; the taps of the two target rows at hand are small beside them.
  auto taps = static_cast<std::uint64_t>(src_width) + static_cast<std::uint64_t>(dst_width);
  return taps * 3 * (sizeof(int) + sizeof(std::uint32_t)) + static_cast<std::uint64_t>(src_width) * 8 +
         static_cast<std::uint64_t>(dst_width) * 64;
}

void AreaScaler::start(int src_width, int src_height, std::uint8_t* dst, int dst_width, int dst_height) {
  build(columns_, src_width, dst_width);
  taps_ = 0;
  for (int x = 0; x < dst_width; ++x) {
    taps_ = std::max(taps_,
                     columns_.offset[static_cast<std::size_t>(x) + 1] - columns_.offset[static_cast<std::size_t>(x)]);
  }
  column_weights_.assign(static_cast<std::size_t>(dst_width) * static_cast<std::size_t>(taps_), 0);
  for (int x = 0; x < dst_width; ++x) {
    int begin = columns_.offset[static_cast<std::size_t>(x)];
    int end = columns_.offset[static_cast<std::size_t>(x) + 1];
    std::copy(columns_.weights.begin() + begin, columns_.weights.begin() + end,
              column_weights_.begin() + static_cast<std::ptrdiff_t>(x) * taps_);
  }
  // The padding taps of the last columns read past the row: zeros there.
  src_width_ = src_width;
  current_.assign(static_cast<std::size_t>(src_width) + static_cast<std::size_t>(taps_), 0);
  next_.assign(current_.size(), 0);
  dst_ = dst;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  src_height_ = src_height;
  scale_height_ = dst_height;
  source_row_ = 0;
  target_row_ = 0;
  load_row_cell(0, rows_[0]);
  load_row_cell(1, rows_[1]);
}

namespace {

// sums[x] += weight * row[x]: the inner loop of the pass down, kept free of
// aliasing so it vectorises.
VECTOR_CLONES void accumulate(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, std::uint32_t weight,
                              int width) {
  for (int x = 0; x < width; ++x) sums[x] += weight * row[x];
}

// One target row across: each column the weighted sum of `Taps` sums from
// its first source column, then rounded to 8 bits.
template <int Taps>
[[gnu::always_inline]] inline void across_taps(const std::uint32_t* sums, const int* first,
                                               const std::uint32_t* weights, std::uint8_t* out, int width, int taps) {
  // 255 * 4096 * 4096 plus the rounding still fits 32 bits, so no sum overflows.
  const std::uint32_t round = std::uint32_t{1} << (2 * WEIGHT_BITS - 1);
  const int n = Taps > 0 ? Taps : taps;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t* from = sums + first[x];
    const std::uint32_t* w = weights + static_cast<std::ptrdiff_t>(x) * n;
    std::uint32_t sum = round;
    for (int t = 0; t < n; ++t) sum += w[t] * from[t];
    out[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sum >> (2 * WEIGHT_BITS)));
  }
}

// The common tap counts get loops of fixed length.
VECTOR_CLONES void across(const std::uint32_t* sums, const int* first, const std::uint32_t* weights, std::uint8_t* out,
                          int width, int taps) {
  switch (taps) {
    case 1: across_taps<1>(sums, first, weights, out, width, taps); break;
    case 2: across_taps<2>(sums, first, weights, out, width, taps); break;
    case 3: across_taps<3>(sums, first, weights, out, width, taps); break;
    case 4: across_taps<4>(sums, first, weights, out, width, taps); break;
    case 5: across_taps<5>(sums, first, weights, out, width, taps); break;
    case 6: across_taps<6>(sums, first, weights, out, width, taps); break;
    case 7: across_taps<7>(sums, first, weights, out, width, taps); break;
    case 8: across_taps<8>(sums, first, weights, out, width, taps); break;
    default: across_taps<0>(sums, first, weights, out, width, taps); break;
  }
}

}  // namespace

// Adds a source row into a target row's sums, by the part of the source row
// that lies in that target row's cell (nothing if none).
void AreaScaler::add_to(const RowCell& target, std::vector<std::uint32_t>& sums, const std::uint8_t* row) {
  int tap = source_row_ - target.first;
  if (tap < 0 || tap >= static_cast<int>(target.weights.size())) return;
  std::uint32_t weight = target.weights[static_cast<std::size_t>(tap)];
  if (weight != 0) accumulate(sums.data(), row, weight, src_width_);
}

void AreaScaler::finish_row() {
  std::uint8_t* out = dst_ + static_cast<std::size_t>(target_row_) * dst_width_;
  across(current_.data(), columns_.first.data(), column_weights_.data(), out, dst_width_, taps_);
  current_.swap(next_);
  std::fill(next_.begin(), next_.end(), 0);
  ++target_row_;
  std::swap(rows_[0], rows_[1]);
  load_row_cell(target_row_ + 1, rows_[1]);
}

void AreaScaler::push_row(const std::uint8_t* row) {
  if (target_row_ >= dst_height_) return;
  // A source row lies in at most two target cells when shrinking.
  add_to(rows_[0], current_, row);
  if (target_row_ + 1 < dst_height_) add_to(rows_[1], next_, row);
  ++source_row_;
  while (target_row_ < dst_height_) {
    int last = rows_[0].first + static_cast<int>(rows_[0].weights.size()) - 1;
    if (source_row_ <= last) break;
    finish_row();
  }
}

void AreaScaler::scale(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                       int dst_height) {
  scale_band(src, src_width, src_height, dst, dst_width, dst_height, 0, dst_height);
}

void AreaScaler::scale_band(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                            int dst_height, int first_row, int end_row) {
  start(src_width, src_height, dst, dst_width, dst_height);
  if (first_row >= end_row) return;
  // Rows above the band's first cell only add to target rows left out.
  target_row_ = first_row;
  load_row_cell(first_row, rows_[0]);
  load_row_cell(first_row + 1, rows_[1]);
  source_row_ = rows_[0].first;
  dst_height_ = end_row;
  while (target_row_ < end_row && source_row_ < src_height) {
    push_row(src + static_cast<std::size_t>(source_row_) * src_width);
  }
}

}  // namespace mirvo::gallery
