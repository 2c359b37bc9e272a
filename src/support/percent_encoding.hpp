// Percent-encoding of one URL path segment.
#pragma once

#include <string>
#include <string_view>

namespace mirvo::support {

// Every byte except ASCII letters, digits, "-", ".", "_" and "~" becomes
// "%XX" (upper-case hex), so "/", "?", "#", "%" and blanks can never change
// the shape of the address the segment is put into.
std::string percent_encode_path_segment(std::string_view segment);

}  // namespace mirvo::support
