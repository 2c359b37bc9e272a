// The preview's JPEG decoding, every kind through libjpeg with one rule
// for damage. A YCbCr or grey JPEG to be shrunk is decoded a band at a time
// while another thread area-averages the bands into the preview's planes;
// any other is decoded whole (its planes, or pixels that libjpeg converts
// for a JPEG stored as R, G, B, in inks or in an unusual sampling) and
// scaled afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery::preview {

// The decoded picture, already at the target size when shrunk in bands;
// `source` is the picture's own size. A warning lets the decode go on
// (stray bytes between markers, as some cameras write), except data that
// ends before the picture does, at the end of the file or at a marker.
std::expected<YuvImage, std::string> decode_jpeg(PreviewWorkspace::State& state, std::string_view bytes,
                                                 PreviewSize& source);

// Whether the band decoder may run the inverse DCT on its scaling thread:
// the processor, and the libjpeg-turbo release built against and loaded.
bool jpeg_idct_may_be_deferred();

// The libjpeg-turbo release the process has loaded, as
// LIBJPEG_TURBO_VERSION_NUMBER writes it (2.1.5 is 2001005), read from the
// version text the library carries; 0 if none is found.
int loaded_libjpeg_turbo_version();
// The first such version text in `image`, or 0.
int libjpeg_turbo_version_in(std::string_view image);

}  // namespace mirvo::gallery::preview
