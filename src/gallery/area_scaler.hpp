// Exact area averaging of one 8-bit plane: every target pixel is the mean of
// the source area under it, pixels cut by the cell's edges counting by the
// part they cover. For shrinking only. The source may arrive row by row, so
// a decoder can feed it without holding the whole plane.
#pragma once

#include <cstdint>
#include <vector>

namespace mirvo::gallery {

class AreaScaler {
public:
  // Source and target sizes; the target is not larger in either direction.
  void scale(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width, int dst_height);

  // Only target rows [first_row, end_row) of the same scaling, reading just
  // the source rows under them: bands of one plane can be scaled apart.
  void scale_band(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                  int dst_height, int first_row, int end_row);

  // Row by row: start, then every source row from the top in turn. Each
  // target row is written to `dst` (rows of `dst_width` bytes) as soon as
  // the last source row under it has arrived.
  void start(int src_width, int src_height, std::uint8_t* dst, int dst_width, int dst_height);
  void push_row(const std::uint8_t* row);

  // Bytes held while scaling rows of this width to this size.
  static std::uint64_t working_bytes(int src_width, int dst_width);

private:
  // Per target index: the first source index it covers and its weights.
  struct Axis {
    std::vector<int> first;
    std::vector<int> offset;  // into weights; offset[i + 1] - offset[i] taps
    std::vector<std::uint32_t> weights;
  };
  // One target row's cell: its first source row and their weights.
  struct RowCell {
    int first = 0;
    std::vector<std::uint32_t> weights;
  };
  static int cell(int from, int to, int i, std::vector<std::uint32_t>& weights);
  static void build(Axis& axis, int from, int to);
  void load_row_cell(int target_row, RowCell& row);
  void add_to(const RowCell& target, std::vector<std::uint32_t>& sums, const std::uint8_t* row);
  void finish_row();

  Axis columns_;
  RowCell rows_[2];  // the target row being filled and the one below it
  // Column weights padded to `taps_` per target column (zeros past a
  // column's own), so the pass across runs a loop of fixed length.
  std::vector<std::uint32_t> column_weights_;
  int taps_ = 0;
  // Down first: the source rows under the target row being filled, summed
  // by their weights at full source width, and those under the row below.
  // Across comes once per target row, on far fewer rows than the source's.
  std::vector<std::uint32_t> current_;
  std::vector<std::uint32_t> next_;
  int src_width_ = 0;
  int src_height_ = 0;
  int scale_height_ = 0;  // the whole target's; dst_height_ may end a band early
  std::uint8_t* dst_ = nullptr;
  int dst_width_ = 0;
  int dst_height_ = 0;
  int source_row_ = 0;
  int target_row_ = 0;
};

}  // namespace mirvo::gallery
