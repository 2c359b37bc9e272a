// The common photo export, an 8-bit RGB or RGBA PNG that is not
// interlaced, inflated on one thread while another undoes the row filters
// and scales the rows into the preview's planes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery::preview {

// 8-bit RGB or RGBA, not interlaced, shrunk: the common photo export. Inflating
// the picture data is serial and takes most of the time, so this thread does
// only that; a second one undoes the row filters, drops the alpha channel
// and feeds the scalers. The chunks after the header were checked by the
// PNG codec up to the first IDAT chunk; the IDAT chunks are checked as they
// are read (PictureDataReader). Anything odd returns an error text.
std::optional<std::string> decode_png_rows_split(PreviewWorkspace::State& state, std::string_view bytes, int width,
                                                 int height, std::size_t bpp, YuvImage& out);

}  // namespace mirvo::gallery::preview
