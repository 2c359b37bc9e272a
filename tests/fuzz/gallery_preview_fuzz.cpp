// The preview decoder on any bytes, with one workspace kept between inputs
// as a rendering worker keeps it: a JPEG preview inside the 1800 x 1800 box,
// or a reason text.
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gallery/gallery_preview.hpp"

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gallery::PreviewWorkspace workspace;
  auto preview =
      gallery::render_gallery_preview(std::string_view(reinterpret_cast<const char*>(data), size), workspace);
  if (!preview) {
    if (preview.error().empty()) std::abort();
    return 0;
  }
  // The output is a JPEG of a size within the box.
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(preview->data()),
                          static_cast<unsigned long>(preview->size()), &width, &height, &subsamp, &colorspace) != 0 ||
      width < 1 || height < 1 || width > gallery::PREVIEW_MAX_SIDE || height > gallery::PREVIEW_MAX_SIDE) {
    std::abort();
  }
  tjDestroy(tj);
  return 0;
}
