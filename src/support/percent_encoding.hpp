// Percent-encoding: the one encoder and the one decoder, and the set of
// bytes that keeps a text inside one path segment. The URL parser and the
// form serializer pass their own sets.
#pragma once

#include <string>
#include <string_view>

namespace mirvo::support {

// Whether a byte is encoded.
using PercentEncodeSet = bool (*)(unsigned char);

// Every byte in `set` becomes "%XX" (upper-case hex), except that with
// `space_as_plus` a space becomes "+"; every other byte stays.
std::string percent_encode(std::string_view text, PercentEncodeSet set, bool space_as_plus = false);

// Every "%XX" (hex digits of either case) becomes that byte; a "%" without
// two hex digits after it stays as it is.
std::string percent_decode(std::string_view text);

// Every byte except ASCII letters, digits, "-", ".", "_" and "~", so "/",
// "?", "#", "%" and blanks can never change the shape of the address the
// segment is put into.
bool in_path_segment_set(unsigned char c);

}  // namespace mirvo::support
