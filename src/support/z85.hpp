// Z85, the ZeroMQ base-85 text form of binary data (RFC 32/Z85).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace mirvo::z85 {

// Four bytes become five characters; the input length must be a multiple of 4.
std::expected<std::string, std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace mirvo::z85
