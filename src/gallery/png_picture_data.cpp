/*
 * Reads the zlib stream that a PNG spreads over its IDAT chunks, through a caller's ISA-L inflater
 * that the constructor resets. next_chunk walks the chunks from the end of the signature, skips
 * what comes before the first IDAT, checks each IDAT's CRC and points the inflater's input at that
 * chunk's data. read pulls chunks as the inflater drains them until the caller's buffer is full,
 * and finish, called after the last row, requires the stream to end with no byte more.
 */
#include "gallery/png_picture_data.hpp"

#include <isa-l/crc.h>

#include <algorithm>

#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery::preview {
namespace {

// Big-endian: bytes 00 00 00 0D give 13. The caller has already checked that four bytes lie at
// `at`.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A code with no case of its own gets the plain detail "inflate".
std::string damaged(int code) {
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
}

}  // namespace

PictureDataReader::PictureDataReader(std::string_view png, inflate_state& inflater) : png_(png), inflater_(inflater) {
  isal_inflate_init(&inflater_);
  inflater_.crc_flag = ISAL_ZLIB;  // reads the zlib header and checks the Adler-32 at the end
  // With no input, the first read has to fetch the first IDAT before it inflates.
  inflater_.next_in = nullptr;
  inflater_.avail_in = 0;
}

std::expected<void, std::string> PictureDataReader::next_chunk() {
  for (;;) {
    // Twelve bytes is the smallest chunk: length, type and CRC around no data.
    if (at_ + 12 > png_.size()) return std::unexpected(open_error("the PNG file ends inside its picture data"));
    std::uint32_t length = read_be32(png_, at_);
    std::string_view type = png_.substr(at_ + 4, 4);
    // Lengths past 2^31 - 1 are refused along with chunks that run past the file's end, so every
    // offset used below lies inside `png_`.
    if (length > 0x7FFFFFFFu || at_ + 12 + length > png_.size()) {
      return std::unexpected(open_error("the PNG file ends inside a chunk"));
    }
    if (type != "IDAT") {
      // Once the run of IDATs has begun, any other chunk arriving while the stream still wants
      // data means the picture data stopped short.
      if (in_idat_) return std::unexpected(open_error("the PNG picture data ends early"));
      at_ += 12 + length;
      continue;
    }
    in_idat_ = true;
    // The CRC covers the type and the data, `length + 4` bytes from the type on, and is stored
    // right after the data.
    auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(png_.data() + at_ + 4), length + 4);
    if (crc != read_be32(png_, at_ + 8 + length)) {
      return std::unexpected(open_error("a PNG IDAT chunk fails its CRC check"));
    }
    inflater_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(png_.data() + at_ + 8));
    inflater_.avail_in = length;
    // Moving past the CRC leaves `at_` on the next chunk's header for the next call.
    at_ += 12 + length;
    return {};
  }
}

// The inflater keeps bits of a chunk inside it, so it is called until it
// makes no output from what it has, not only while input is left.
std::expected<void, std::string> PictureDataReader::read(std::uint8_t* out, std::size_t size) {
  if (!in_idat_) {
    if (auto next = next_chunk(); !next) return next;
  }
  std::size_t filled = 0;
  while (filled < size) {
    // The stream reached its end before `size` bytes came out.
    if (finished()) return std::unexpected(open_error("the PNG picture data ends early"));
    inflater_.next_out = out + filled;
    inflater_.avail_out = static_cast<std::uint32_t>(size - filled);
    // Kept so that an inflate that took nothing and made nothing can be told from a drained chunk.
    std::uint32_t input = inflater_.avail_in;
    int result = isal_inflate(&inflater_);
    if (result != ISAL_DECOMP_OK) return std::unexpected(damaged(result));
    std::size_t made = size - filled - inflater_.avail_out;
    filled += made;
    // The chunk is spent and gave nothing more, so the next IDAT is loaded. An empty IDAT takes
    // this path again on the next turn.
    if (made == 0 && inflater_.avail_in == 0 && !finished()) {
      if (auto next = next_chunk(); !next) return next;
    } else if (made == 0 && inflater_.avail_in == input && !finished()) {
      return std::unexpected(damaged(ISAL_INVALID_BLOCK));  // stuck: never seen, but never loop on it
    }
  }
  return {};
}

std::expected<void, std::string> PictureDataReader::finish() {
  while (!finished()) {
    std::uint8_t spare[64];
    inflater_.next_out = spare;
    inflater_.avail_out = sizeof spare;
    std::uint32_t input = inflater_.avail_in;
    int result = isal_inflate(&inflater_);
    if (result != ISAL_DECOMP_OK) return std::unexpected(damaged(result));
    // Any byte written to the scratch buffer lies past the last row.
    if (inflater_.avail_out != sizeof spare) {
      return std::unexpected(open_error("the PNG picture data is longer than its rows"));
    }
    // Stopping here keeps next_chunk from reading the chunk after the run (say IEND), which it
    // would report as data ending early.
    if (finished()) break;
    if (inflater_.avail_in == 0) {
      if (auto next = next_chunk(); !next) return next;
    } else if (inflater_.avail_in == input) {
      return std::unexpected(damaged(ISAL_INVALID_BLOCK));  // stuck: never seen, but never loop on it
    }
  }
  return {};
}

// Each row is a filter byte plus its bits rounded up to whole bytes: 10 pixels at 1 bit take (10 +
// 7) / 8 = 2 bytes, so 3 a row and 12 for 4 rows.
std::uint64_t png_stored_bytes(std::uint32_t width, std::uint32_t height, int bits_per_pixel, bool interlaced) {
  auto rows = [bits_per_pixel](std::uint64_t pass_width, std::uint64_t pass_height) -> std::uint64_t {
    if (pass_width == 0 || pass_height == 0) return 0;
    return pass_height * (1 + (pass_width * static_cast<std::uint64_t>(bits_per_pixel) + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  std::uint64_t total = 0;
  // Passes that are empty in either direction add nothing. A 1 x 1 interlaced picture stores only
  // the first pass's single row.
  for (const PngPass& pass : ADAM7_PASSES) {
    total += rows(png_pass_size(width, pass.x_start, pass.x_step), png_pass_size(height, pass.y_start, pass.y_step));
  }
  return total;
}

}  // namespace mirvo::gallery::preview
