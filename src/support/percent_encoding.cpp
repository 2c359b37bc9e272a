/*
 * Percent-encodes byte by byte under a predicate the caller passes, and decodes every well-formed
 * "%XX" in one pass.
 */
#include "support/percent_encoding.hpp"

#include "support/text.hpp"

namespace mirvo::support {

std::string percent_encode(std::string_view text, PercentEncodeSet set, bool space_as_plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so non-ASCII bytes reach `set` as 0x80–0xFF and index `hex` correctly: 0xC3
    // becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size keeps both digits in range, so a trailing "%4" stays; decoding is not repeated,
    // so "%2541" gives "%41".
    auto high = i + 2 < text.size() && text[i] == '%' ? text::hex_digit_value(text[i + 1]) : std::nullopt;
    auto low = high ? text::hex_digit_value(text[i + 2]) : std::nullopt;
    if (high && low) {
      out += static_cast<char>(*high * 16 + *low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool in_path_segment_set(unsigned char c) {
  const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
  return !unreserved;
}

}  // namespace mirvo::support
