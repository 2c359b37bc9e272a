// The EXIF orientation tag of a JPEG file.
#pragma once

#include <string_view>

namespace mirvo::gallery {

// 1 to 8 as the tag says; 1 (as stored) when the file has no readable tag.
int jpeg_exif_orientation(std::string_view jpeg);

}  // namespace mirvo::gallery
