/*
 * Encodes bytes as Z85 text, turning each four-byte group into five alphabet characters; lengths
 * not divisible by four are refused and empty input gives "".
 */
#include "support/z85.hpp"

namespace mirvo::z85 {
namespace {
constexpr char ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::expected<std::string, std::string> encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::unexpected(std::string("Z85 input length must be a multiple of 4"));
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The group is read big-endian.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char block[5];
    // Digits are written from the last place, least significant first: bytes 0,0,0,85 give 85, so
    // block[4] is '0' and block[3] is '1', yielding "00010".
    for (int j = 4; j >= 0; --j) {
      block[j] = ALPHABET[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

}  // namespace mirvo::z85
