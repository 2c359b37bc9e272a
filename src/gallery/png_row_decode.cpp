#include "gallery/png_row_decode.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mirvo::gallery::preview {
namespace {

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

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
// PNG codec up to the first IDAT chunk; the IDAT chunks are checked here
// (CRC and stream checksum). Anything odd returns an error text.
std::optional<std::string> decode_png_rows_split(PreviewWorkspace::State& s, std::string_view bytes, int width,
                                                 int height, std::size_t bpp, YuvImage& out) {
  std::size_t pixel_bytes = static_cast<std::size_t>(width) * bpp;
  std::size_t stored_row = pixel_bytes + 1;  // with its filter byte
  RowRing ring(s.rows.get(static_cast<std::size_t>(RowRing::bytes(width, bpp))), stored_row);
  std::size_t rgb_bytes = static_cast<std::size_t>(width) * 3;
  std::uint8_t* previous = s.previous_row.get(pixel_bytes);  // the last row of the chunk before
  std::uint8_t* rgb = s.rgb_rows.get(rgb_bytes * RowRing::ROWS);
  PlaneFeeder feeder(s, width, height, out);
  bool bad_filter = false;
  std::jthread rows([&] {
    bool first = true;
    for (std::uint64_t chunk = 0;; ++chunk) {
      int count = ring.wait_filled(chunk);
      if (count == 0) return;
      std::uint8_t* slot = ring.slot(chunk);
      for (int i = 0; i < count; ++i) {
        std::uint8_t* row = slot + stored_row * static_cast<std::size_t>(i);
        const std::uint8_t* above = first ? nullptr : (i == 0 ? previous : row - stored_row + 1);
        if (!unfilter_row(row[0], row + 1, above, pixel_bytes, bpp)) {
          bad_filter = true;
          ring.abandon();
          return;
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
    }
  });

  inflate_state& z = *s.inflater;
  isal_inflate_init(&z);
  z.crc_flag = ISAL_ZLIB;  // reads the zlib header and checks the Adler-32 at the end
  auto damaged = [](int code) {
    const char* detail = "inflate";
    switch (code) {
      case ISAL_INVALID_BLOCK: detail = "invalid block"; break;
      case ISAL_INVALID_SYMBOL: detail = "invalid code"; break;
      case ISAL_INVALID_LOOKBACK: detail = "invalid distance too far back"; break;
      case ISAL_INVALID_WRAPPER: detail = "incorrect header check"; break;
      case ISAL_UNSUPPORTED_METHOD: detail = "unknown compression method"; break;
      case ISAL_INCORRECT_CHECKSUM: detail = "incorrect data check"; break;
      case ISAL_NEED_DICT: detail = "need dictionary"; break;
      default: break;
    }
    return open_error(std::string("the PNG picture data is damaged: ") + detail);
  };
  auto finished = [&z] { return z.block_state == ISAL_BLOCK_FINISH; };
  std::optional<std::string> failure;
  std::size_t at = 8;
  std::uint64_t row = 0;
  std::uint64_t chunk = 0;
  bool in_idat = false;
  std::uint8_t* slot = nullptr;
  std::size_t slot_filled = 0;
  std::size_t slot_size = 0;
  auto next_slot = [&] {
    if (!ring.wait_free(chunk)) return false;
    slot = ring.slot(chunk);
    slot_filled = 0;
    slot_size = stored_row * std::min<std::uint64_t>(RowRing::ROWS, static_cast<std::uint64_t>(height) - row);
    return true;
  };
  if (!next_slot()) failure = open_error("the PNG rows could not be handed on");
  while (!failure && !finished()) {
    if (at + 12 > bytes.size()) {
      failure = open_error("the PNG file ends inside its picture data");
      break;
    }
    std::uint32_t length = read_be32(bytes, at);
    std::string_view type = bytes.substr(at + 4, 4);
    if (length > 0x7FFFFFFFu || at + 12 + length > bytes.size()) {
      failure = open_error("the PNG file ends inside a chunk");
      break;
    }
    if (type != "IDAT") {
      if (in_idat) {
        failure = open_error("the PNG picture data ends early");
        break;
      }
      at += 12 + length;
      continue;
    }
    in_idat = true;
    auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data() + at + 4), length + 4);
    if (crc != read_be32(bytes, at + 8 + length)) {
      failure = open_error("a PNG IDAT chunk fails its CRC check");
      break;
    }
    z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data() + at + 8));
    z.avail_in = length;
    at += 12 + length;
    // The inflater keeps bits of a chunk inside it, so it is called until
    // it makes no output from what it has, not only while input is left.
    while (!failure && !finished()) {
      if (row >= static_cast<std::uint64_t>(height)) {
        // Rows all done: only the end of the stream (and its checksum) may follow.
        std::uint8_t spare[64];
        z.next_out = spare;
        z.avail_out = sizeof spare;
        std::uint32_t input = z.avail_in;
        int result = isal_inflate(&z);
        if (result != ISAL_DECOMP_OK) {
          failure = damaged(result);
        } else if (z.avail_out != sizeof spare) {
          failure = open_error("the PNG picture data is longer than its rows");
        } else if (z.avail_in == 0) {
          break;  // any rest comes in the next chunk
        } else if (z.avail_in == input && !finished()) {
          failure = damaged(ISAL_INVALID_BLOCK);  // stuck: never seen, but never loop on it
        }
        continue;
      }
      z.next_out = slot + slot_filled;
      z.avail_out = static_cast<std::uint32_t>(slot_size - slot_filled);
      std::uint32_t input = z.avail_in;
      int result = isal_inflate(&z);
      if (result != ISAL_DECOMP_OK) {
        failure = damaged(result);
        break;
      }
      std::size_t made = slot_size - z.avail_out - slot_filled;
      slot_filled += made;
      if (slot_filled == slot_size) {
        int count = static_cast<int>(slot_size / stored_row);
        ring.publish(count);
        row += static_cast<std::uint64_t>(count);
        ++chunk;
        if (row < static_cast<std::uint64_t>(height) && !next_slot()) {
          failure = open_error("the PNG rows could not be handed on");
          break;
        }
      }
      if (made == 0 && z.avail_in == 0) break;  // wants the next chunk
      if (made == 0 && z.avail_in == input && !finished()) {
        failure = damaged(ISAL_INVALID_BLOCK);  // stuck: never seen, but never loop on it
      }
    }
  }
  if (!failure && (!finished() || row < static_cast<std::uint64_t>(height))) {
    failure = open_error("the PNG picture data ends early");
  }
  ring.close();
  rows.join();
  if (bad_filter) return open_error("a PNG row has an unknown filter type");
  return failure;
}

}  // namespace mirvo::gallery::preview
