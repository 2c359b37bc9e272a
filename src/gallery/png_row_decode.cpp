#include "gallery/png_row_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gallery/png_picture_data.hpp"

namespace mirvo::gallery::preview {
namespace {

// Undoes one row's PNG filter in place; `previous` is the row above it
// (unfiltered) or nothing for the first row.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                  std::size_t bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (previous == nullptr) return true;
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        unsigned left = i >= bpp ? row[i - bpp] : 0;
        unsigned up = previous != nullptr ? previous[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0;
        int b = previous != nullptr ? previous[i] : 0;
        int c = i >= bpp && previous != nullptr ? previous[i - bpp] : 0;
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    default: return false;
  }
}

}  // namespace

// 8-bit RGB or RGBA, not interlaced, shrunk: the common photo export. Inflating
// the picture data is serial and takes most of the time, so this thread does
// only that; a second one undoes the row filters, drops the alpha channel
// and feeds the scalers. The chunks after the header were checked by the
// PNG codec up to the first IDAT chunk; the IDAT chunks are checked as they
// are read (PictureDataReader). Anything odd returns an error text.
std::optional<std::string> decode_png_rows_split(PreviewWorkspace::State& state, std::string_view bytes, int width,
                                                 int height, std::size_t bpp, YuvImage& out) {
  std::size_t pixel_bytes = static_cast<std::size_t>(width) * bpp;
  std::size_t stored_row = pixel_bytes + 1;  // with its filter byte
  RowRing ring(state.rows.get(static_cast<std::size_t>(RowRing::bytes(width, bpp))), stored_row);
  std::size_t rgb_bytes = static_cast<std::size_t>(width) * 3;
  std::uint8_t* previous = state.previous_row.get(pixel_bytes);  // the last row of the chunk before
  std::uint8_t* rgb = state.rgb_rows.get(rgb_bytes * RowRing::ROWS);
  PlaneFeeder feeder(state, width, height, out);
  bool bad_filter = false;
  bool first = true;
  RingScaler rows(state.threads, ring, [&](std::uint64_t chunk, int count) {
    std::uint8_t* slot = ring.slot(chunk);
    for (int i = 0; i < count; ++i) {
      std::uint8_t* row = slot + stored_row * static_cast<std::size_t>(i);
      const std::uint8_t* above = first ? nullptr : (i == 0 ? previous : row - stored_row + 1);
      if (!unfilter_row(row[0], row + 1, above, pixel_bytes, bpp)) {
        bad_filter = true;
        ring.abandon();
        return false;
      }
      first = false;
      std::uint8_t* to = rgb + rgb_bytes * static_cast<std::size_t>(i);
      if (bpp == 3) {
        std::memcpy(to, row + 1, rgb_bytes);
      } else {
        for (int x = 0; x < width; ++x) std::memcpy(to + x * 3, row + 1 + static_cast<std::size_t>(x) * 4, 3);
      }
    }
    std::memcpy(previous, slot + stored_row * static_cast<std::size_t>(count - 1) + 1, pixel_bytes);
    ring.release();
    feeder.feed(rgb, count);
    return true;
  });

  PictureDataReader picture_data(bytes, *state.inflater);
  std::optional<std::string> failure;
  for (std::uint64_t chunk = 0, row = 0; row < static_cast<std::uint64_t>(height); ++chunk) {
    if (!ring.wait_free(chunk)) {
      failure = open_error("the PNG rows could not be handed on");
      break;
    }
    int count = static_cast<int>(std::min<std::uint64_t>(RowRing::ROWS, static_cast<std::uint64_t>(height) - row));
    failure = picture_data.read(ring.slot(chunk), stored_row * static_cast<std::size_t>(count));
    if (failure) break;
    ring.publish(count);
    row += static_cast<std::uint64_t>(count);
  }
  if (!failure) failure = picture_data.finish();
  ring.close();
  rows.join();
  if (bad_filter) return open_error("a PNG row has an unknown filter type");
  return failure;
}

}  // namespace mirvo::gallery::preview
