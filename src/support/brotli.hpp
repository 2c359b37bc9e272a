// Brotli (RFC 7932) decompression of whole buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace mirvo::brotli {

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> compressed);

}  // namespace mirvo::brotli
