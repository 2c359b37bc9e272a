/*
 * Finds the orientation a JPEG's EXIF block records. jpeg_exif_orientation walks the marker
 * segments before the image data and passes the first APP1 segment that opens with the Exif
 * header, minus that header, to orientation_in_exif, whose answer is final. orientation_in_exif
 * reads the TIFF header and the first directory through TiffReader's bounds-checked reads in the
 * file's byte order. Any failure ends as 1.
 */
#include "gallery/exif_orientation.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mirvo::gallery {
namespace {

// Reads a TIFF structure with its own byte order, every access bounds-checked.
class TiffReader {
public:
  TiffReader(std::string_view data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  std::optional<std::uint32_t> u16(std::size_t at) const {
    if (at + 2 > data_.size()) return std::nullopt;
    auto b0 = byte(at), b1 = byte(at + 1);
    // Example: bytes 12 34 read as 0x1234 in big-endian order and as 0x3412 in little-endian
    // order.
    return big_endian_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    auto hi = u16(big_endian_ ? at : at + 2);
    auto lo = u16(big_endian_ ? at + 2 : at);
    if (!hi || !lo) return std::nullopt;
    return *hi << 16 | *lo;
  }

private:
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }
  std::string_view data_;
  bool big_endian_;
};

std::optional<int> orientation_in_exif(std::string_view tiff) {
  // The TIFF header is eight bytes: the byte-order mark, the 42 magic and the first directory's
  // offset, all counted from this view's start.
  if (tiff.size() < 8) return std::nullopt;
  bool big_endian;
  if (tiff.starts_with("MM")) {
    big_endian = true;
  } else if (tiff.starts_with("II")) {
    big_endian = false;
  } else {
    return std::nullopt;
  }
  TiffReader reader(tiff, big_endian);
  if (reader.u16(2) != 42u) return std::nullopt;
  auto ifd = reader.u32(4);
  if (!ifd) return std::nullopt;
  auto count = reader.u16(*ifd);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Each entry is 12 bytes and follows the 2-byte count: with the directory at 8, entry 1 starts
    // at 8 + 2 + 12 = 22.
    std::size_t entry = *ifd + 2 + std::size_t{12} * i;
    auto tag = reader.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != 0x0112) continue;
    // SHORT, one value, kept in the entry itself.
    if (reader.u16(entry + 2) != 3u || reader.u32(entry + 4) != 1u) return std::nullopt;
    // A single SHORT fills the first two bytes of the 4-byte value field in either byte order, so
    // one u16 read at entry + 8 finds it.
    auto value = reader.u16(entry + 8);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

}  // namespace

int jpeg_exif_orientation(std::string_view jpeg) {
  // Walk the marker segments up to the image data.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return 1;
    auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // start of scan, end of image
    std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    // The length counts its own two bytes but not the marker: at 2 with length 16, the data spans
    // bytes 6 to 19 and the next marker is at 20.
    if (length < 2 || at + 2 + length > jpeg.size()) return 1;
    std::string_view segment = jpeg.substr(at + 4, length - 2);
    if (marker == 0xE1 && segment.starts_with(std::string_view("Exif\0\0", 6))) {
      return orientation_in_exif(segment.substr(6)).value_or(1);
    }
    at += 2 + length;
  }
  return 1;
}

}  // namespace mirvo::gallery
