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

}  // namespace mirvo::gallery::preview
