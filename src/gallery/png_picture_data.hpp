// The picture data of a PNG: the zlib stream in its run of IDAT chunks,
// read with each chunk's CRC checked and the stream held to exactly the
// length of the picture's rows, its end and checksum right after them.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mirvo::gallery::preview {

class PictureDataReader {
public:
  // Reads from the first IDAT chunk after the signature; the chunks before
  // it are skipped unread (the PNG codec has checked them).
  PictureDataReader(std::string_view png, inflate_state& inflater);

  // Fills `out` with the next `size` bytes of the stream, or an error text.
  std::expected<void, std::string> read(std::uint8_t* out, std::size_t size);

  // After the last row: the stream is to end here, its checksum right.
  std::expected<void, std::string> finish();

private:
  bool finished() const { return inflater_.block_state == ISAL_BLOCK_FINISH; }
  std::expected<void, std::string> next_chunk();

  std::string_view png_;
  inflate_state& inflater_;
  std::size_t at_ = 8;
  bool in_idat_ = false;
};

// Adam7: where each of the seven passes of an interlaced picture starts and
// how far apart its pixels lie.
struct PngPass {
  std::uint32_t x_start, y_start, x_step, y_step;
};
inline constexpr PngPass ADAM7_PASSES[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// A pass's pixels across (or down) a picture `size` pixels wide (or high).
inline std::uint32_t png_pass_size(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The length of a picture's rows as stored: a filter byte and the packed
// samples of each row, of each of the seven passes when interlaced.
std::uint64_t png_stored_bytes(std::uint32_t width, std::uint32_t height, int bits_per_pixel, bool interlaced);

}  // namespace mirvo::gallery::preview
