// Unicode text helpers (ICU), independent of the process locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::text {

// Removes Unicode White_Space characters at both ends of UTF-8 text.
std::string_view trim(std::string_view utf8);
// Full Unicode lower-casing (final sigma included), locale independent.
std::string to_lower(std::string_view utf8);
// Canonical composition (NFC) of valid UTF-8 text: "C" followed by a
// combining cedilla becomes "Ç".
std::string to_nfc(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Pieces between runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view utf8);


// The value of an ASCII hexadecimal digit of either case; none for any other
// byte.
constexpr std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c).has_value(); }

// Error texts quote outside text (an argument, a key, a name) by this many
// bytes at most, so an argument of any size gives a short line.
inline constexpr std::size_t MAX_QUOTED_BYTES = 200;
// All of `text` up to MAX_QUOTED_BYTES; longer text by its first bytes, cut
// where a UTF-8 character starts, then "…" and its whole length, as in
// "abc… (104857600 bytes)".
std::string quoted_prefix(std::string_view text);

}  // namespace mirvo::text
