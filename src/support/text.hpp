// Unicode text helpers (ICU), independent of the process locale.
#pragma once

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

}  // namespace mirvo::text
