// The rows of a PNG of any colour type, bit depth and interlacing, inflated
// on one thread while another undoes the row filters, turns the rows into
// 8-bit RGB and hands them on to the preview's planes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery::preview {

// What the header and the palette say about the stored rows.
struct PngRows {
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  int colour_type = 2;  // as in the header: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  std::array<std::uint8_t, 256 * 3> palette{};  // RGB of each index; black past the palette's end
};

// Inflating the picture data is serial and takes most of the time, so this
// thread does only that, checking each IDAT chunk's CRC, the stream's
// checksum and that the stream ends with the last row (PictureDataReader);
// a second one undoes the row filters, turns the rows into 8-bit RGB
// (16-bit samples by their high byte, fewer bits stretched to 0..255, an
// alpha channel dropped, leaving the stored colours) and feeds them on: into
// the target planes through the area scalers when `out` is at the target
// size, else into `out`'s whole planes. An interlaced picture is whole
// before its first row is: its passes are put together first. The chunks
// before the picture data were checked by the PNG codec.
std::expected<void, std::string> decode_png_rows(PreviewWorkspace::State& state, std::string_view bytes,
                                                 const PngRows& png, YuvImage& out);

}  // namespace mirvo::gallery::preview
