// Exact area averaging of one 8-bit plane: every target pixel is the mean of
// the source area under it, pixels cut by the cell's edges counting by the
// part they cover. For shrinking only.
#pragma once

#include <cstdint>
#include <vector>

namespace mirvo::gallery {

class AreaScaler {
public:
  // Source and target sizes; the target is not larger in either direction.
  void scale(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
             int dst_height);

private:
  // Per target index: the first source index it covers and its weights.
  struct Axis {
    std::vector<int> first;
    std::vector<int> offset;  // into weights; offset[i + 1] - offset[i] taps
    std::vector<std::uint32_t> weights;
  };
  static void build(Axis& axis, int from, int to);

  Axis columns_;
  Axis rows_;
  std::vector<std::uint32_t> row_sum_;
};

}  // namespace mirvo::gallery
