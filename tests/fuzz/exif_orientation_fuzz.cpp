// The EXIF orientation reader on any bytes: always an orientation from 1 to 8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gallery/exif_orientation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int orientation = mirvo::gallery::jpeg_exif_orientation(std::string_view(reinterpret_cast<const char*>(data), size));
  if (orientation < 1 || orientation > 8) std::abort();
  return 0;
}
