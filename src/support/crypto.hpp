// SHA-256, Base64 and the operating system's random source (OpenSSL).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256; one object per stream of bytes.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();

private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Standard alphabet, padded, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);
// URL-safe alphabet ("-", "_"), no padding.
std::string base64_url(std::span<const std::uint8_t> bytes);

// Bytes from the operating system's random source; fails only when it does.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

}  // namespace mirvo::crypto
