// The picture data of a PNG: the zlib stream in its run of IDAT chunks,
// read with each chunk's CRC checked and the stream held to exactly the
// length of the picture's rows, its end and checksum right after them.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::gallery::preview {

class PictureDataReader {
public:
  // Reads from the first IDAT chunk after the signature; the chunks before
  // it are skipped unread (the PNG codec has checked them).
  PictureDataReader(std::string_view png, inflate_state& inflater);

  // Fills `out` with the next `size` bytes of the stream, or an error text.
  std::optional<std::string> read(std::uint8_t* out, std::size_t size);

  // After the last row: the stream is to end here, its checksum right.
  std::optional<std::string> finish();

private:
  bool finished() const { return inflater_.block_state == ISAL_BLOCK_FINISH; }
  std::optional<std::string> next_chunk();

  std::string_view png_;
  inflate_state& inflater_;
  std::size_t at_ = 8;
  bool in_idat_ = false;
};

// The length of a picture's rows as stored: a filter byte and the packed
// samples of each row, of each of the seven passes when interlaced.
std::uint64_t png_stored_bytes(std::uint32_t width, std::uint32_t height, int bits_per_pixel, bool interlaced);

// Reads the whole picture data of `stored_bytes` (filter bytes included)
// with the same checks, keeping none of it: for the files whose rows the
// PNG codec decodes, which stops reading after the last row.
std::optional<std::string> check_png_picture_data(std::string_view png, std::uint64_t stored_bytes,
                                                  inflate_state& inflater);

}  // namespace mirvo::gallery::preview
