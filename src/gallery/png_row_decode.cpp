/*
 * Decodes a PNG's rows with two threads sharing a RowRing. This thread inflates up to
 * RowRing::ROWS stored rows of one pass at a time into a ring slot and publishes it. The
 * RingScaler thread runs take_chunk on each slot in order: it unfilters the rows, turns them into
 * 8-bit RGB and releases the slot. Non-interlaced rows then go into the target scalers or straight
 * into the whole planes. Interlaced pixels are scattered into one whole RGB picture, which is
 * converted only after both threads are done. The consumer alone updates `previous` and the pass
 * position; `bad_filter` and the picture are read here only after join.
 */
#include "gallery/png_row_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "gallery/png_picture_data.hpp"

namespace mirvo::gallery::preview {
namespace {

// Undoes one row's PNG filter in place; `previous` is the row above it
// (unfiltered) or nothing for the first row.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                  std::size_t bpp) {
  // Filter types 0 to 4 as PNG numbers them. Bytes with no left or upper neighbour count those
  // neighbours as 0, so Sub leaves the first `bpp` bytes alone and Up on a first row changes
  // nothing.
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
        // Paeth with a = 10, b = 20, c = 15: pa = 5, pb = 5, pc = 0, so c is the predictor. Ties
        // go to a first, then b.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    // An unknown filter type fails the row.
    default: return false;
  }
}

// Grey (0), palette (3) and any other type get one channel.
int channels_of(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// The packed bytes of `width` pixels of one stored row (its filter byte not counted).
std::size_t packed_bytes(const PngRows& png, std::uint32_t width) {
  // A palette row 10 pixels wide at 2 bits packs 20 bits into (20 + 7) / 8 = 3 bytes.
  return (static_cast<std::size_t>(width) * channels_of(png.colour_type) * png.bit_depth + 7) / 8;
}

// One unfiltered row of `width` pixels as 8-bit RGB.
void row_to_rgb(const PngRows& png, const std::uint8_t* row, std::uint32_t width, std::uint8_t* rgb) {
  int depth = png.bit_depth;
  // Samples of fewer than 8 bits, packed from the high bits of each byte.
  auto packed = [row, depth](std::uint32_t x) {
    std::size_t bit = static_cast<std::size_t>(x) * depth;
    // At depth 2, pixel 5 starts at bit 10, so it is taken from byte 1, shifted right by 4 and
    // masked with 3.
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
  };
  // With 16 bits each sample takes two bytes, and only its first, high byte is read.
  std::size_t step = depth == 16 ? 2 : 1;  // the high byte of a 16-bit sample comes first
  switch (png.colour_type) {
    case 2:
      // 8-bit RGB is already in the wanted layout. 16-bit RGB falls through to the strided copy
      // with a stride of 6.
      if (depth == 8) {
        std::memcpy(rgb, row, static_cast<std::size_t>(width) * 3);
        return;
      }
      [[fallthrough]];
    case 6: {
      if (png.colour_type == 6 && depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(rgb + x * 3, row + static_cast<std::size_t>(x) * 4, 3);
        return;
      }
      // RGBA at 16 bits has a stride of 8 and reads offsets 0, 2 and 4, dropping alpha.
      std::size_t stride = channels_of(png.colour_type) * step;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + x * stride;
        rgb[x * 3] = p[0], rgb[x * 3 + 1] = p[step], rgb[x * 3 + 2] = p[2 * step];
      }
      return;
    }
    case 3:
      for (std::uint32_t x = 0; x < width; ++x) {
        // The palette has all 256 entries, so any 8-bit index stays inside it.
        std::memcpy(rgb + x * 3, png.palette.data() + (depth == 8 ? row[x] : packed(x)) * 3, 3);
      }
      return;
    default:  // grey, with or without alpha
      for (std::uint32_t x = 0; x < width; ++x) {
        // Sub-byte grey is stretched to 0..255: a 2-bit value of 2 gives 2 * 255 / 3 = 170. At 8
        // or 16 bits, the stride skips any alpha.
        std::uint8_t grey = depth >= 8 ? row[x * channels_of(png.colour_type) * step]
                                       : static_cast<std::uint8_t>(packed(x) * 255 / ((1 << depth) - 1));
        rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = grey;
      }
      return;
  }
}

}  // namespace

std::expected<void, std::string> decode_png_rows(PreviewWorkspace::State& state, std::string_view bytes,
                                                 const PngRows& png, YuvImage& out) {
  const auto width = static_cast<std::uint32_t>(png.width);
  const auto height = static_cast<std::uint32_t>(png.height);
  // One pass covering every pixel lets a non-interlaced picture go through the same loops as
  // Adam7.
  static constexpr PngPass WHOLE[1] = {{0, 0, 1, 1}};
  std::span<const PngPass> passes = png.interlaced ? std::span<const PngPass>(ADAM7_PASSES) : std::span<const PngPass>(WHOLE);
  // Filters work on whole pixels, or on bytes for fewer than 8 bits a pixel.
  std::size_t filter_bpp = std::max(1, channels_of(png.colour_type) * png.bit_depth / 8);
  // No pass is wider than the picture, so a slot sized for ROWS full-width rows plus filter bytes
  // holds any chunk.
  std::size_t max_row = packed_bytes(png, width);
  RowRing ring(state.rows.get(RowRing::SLOTS * RowRing::ROWS * (max_row + 1)), max_row + 1);
  std::size_t rgb_bytes = static_cast<std::size_t>(width) * 3;
  // Carries the last unfiltered row of one chunk to the first row of the next.
  std::uint8_t* previous = state.previous_row.get(max_row);  // the last row of the chunk before
  std::uint8_t* rgb = state.rgb_rows.get(rgb_bytes * RowRing::ROWS);
  // An interlaced picture's passes are put together in one whole picture.
  std::uint8_t* picture = png.interlaced ? state.picture.get(rgb_bytes * height) : nullptr;
  std::optional<PlaneFeeder> feeder;
  // Interlaced pictures are fed only once all their passes have been put together.
  if (out.at_target && !png.interlaced) feeder.emplace(state, png.width, png.height, out);
  bool bad_filter = false;
  // The rows of a pass with no pixels across are not stored.
  auto rows_of = [&](const PngPass& pass) {
    // When the picture is 1 pixel wide, pass 2 (starting at x 4) stores no rows even though it
    // would span rows down.
    return png_pass_size(width, pass.x_start, pass.x_step) == 0 ? 0u : png_pass_size(height, pass.y_start, pass.y_step);
  };
  // Where the next chunk's rows lie: chunks follow each other through the
  // passes as the decoder reads them, never two passes in one.
  std::size_t pass_index = 0;
  std::uint32_t pass_row = 0;
  auto take_chunk = [&](std::uint64_t chunk, int count) {
    while (pass_row == rows_of(passes[pass_index]) && pass_index + 1 < passes.size()) ++pass_index, pass_row = 0;
    const PngPass& pass = passes[pass_index];
    std::uint32_t across = png_pass_size(width, pass.x_start, pass.x_step);
    std::size_t length = packed_bytes(png, across);
    std::size_t stored_row = length + 1;  // with its filter byte
    std::uint8_t* slot = ring.slot(chunk);
    for (int i = 0; i < count; ++i) {
      std::uint8_t* row = slot + stored_row * static_cast<std::size_t>(i);
      // The first row of a pass has no row above. The first row of a chunk uses the saved
      // `previous`; any other row uses the row before it in the slot, past that row's filter byte.
      const std::uint8_t* above = pass_row + i == 0 ? nullptr : (i == 0 ? previous : row - stored_row + 1);
      // The flag stops the chunks here, and the error is reported on the reading thread after
      // join.
      if (!unfilter_row(row[0], row + 1, above, length, filter_bpp)) {
        bad_filter = true;
        ring.abandon();
        return false;
      }
      if (!png.interlaced) {
        row_to_rgb(png, row + 1, width, rgb + rgb_bytes * static_cast<std::size_t>(i));
        continue;
      }
      // For interlaced pictures, `rgb` is scratch for one pass row, spread out at the pass's
      // steps.
      row_to_rgb(png, row + 1, across, rgb);
      // In pass 2 ({4, 0, 8, 8}), pass row 1 lands on picture row 8 and its first pixel on column
      // 4.
      std::uint8_t* line = picture + rgb_bytes * (pass.y_start + static_cast<std::size_t>(pass_row + i) * pass.y_step);
      for (std::uint32_t x = 0; x < across; ++x) {
        std::memcpy(line + (pass.x_start + static_cast<std::size_t>(x) * pass.x_step) * 3, rgb + x * 3, 3);
      }
    }
    // Saved before release, which gives the slot back to the producer to overwrite.
    std::memcpy(previous, slot + stored_row * static_cast<std::size_t>(count - 1) + 1, length);
    ring.release();
    if (feeder) {
      feeder->feed(rgb, count);
    } else if (!png.interlaced) {
      rgb_to_planes(rgb, static_cast<int>(rgb_bytes), png.width, count, out, static_cast<int>(pass_row));
    }
    pass_row += static_cast<std::uint32_t>(count);
    return true;
  };
  RingScaler rows(state.threads, ring, take_chunk);

  PictureDataReader picture_data(bytes, *state.inflater);
  std::expected<void, std::string> read;
  std::uint64_t chunk = 0;
  for (const PngPass& pass : passes) {
    std::uint32_t down = rows_of(pass);
    std::size_t stored_row = packed_bytes(png, png_pass_size(width, pass.x_start, pass.x_step)) + 1;
    // A default `read` holds success. The chunk counter rises once per slot, across passes, as the
    // consumer's ring index does.
    for (std::uint32_t y = 0; y < down && read; ++chunk) {
      if (!ring.wait_free(chunk)) {
        read = std::unexpected(open_error("the PNG rows could not be handed on"));
        break;
      }
      // The last chunk of a pass holds whatever rows are left, fewer than ROWS if need be.
      int count = static_cast<int>(std::min<std::uint32_t>(RowRing::ROWS, down - y));
      read = picture_data.read(ring.slot(chunk), stored_row * static_cast<std::size_t>(count));
      if (!read) break;
      ring.publish(count);
      y += static_cast<std::uint32_t>(count);
    }
    if (!read) break;
  }
  // The end of the stream and its checksum are checked only once every row has been read.
  if (read) read = picture_data.finish();
  // Closing and joining before anything else is read makes sure the consumer has finished with
  // every published chunk.
  ring.close();
  rows.join();
  // A bad filter is reported ahead of the reader's error.
  if (bad_filter) return std::unexpected(open_error("a PNG row has an unknown filter type"));
  // Non-interlaced rows are already in `out`.
  if (!read || !png.interlaced) return read;
  if (out.at_target) {
    PlaneFeeder(state, png.width, png.height, out).feed(picture, png.height);
  } else {
    rgb_to_planes(picture, static_cast<int>(rgb_bytes), png.width, png.height, out, 0);
  }
  return {};
}

}  // namespace mirvo::gallery::preview
